// The command-line pieces of the programs, with the version they were built as.
#include "command_line.hpp"

#include <fmt/format.h>
#include <plumo/plumo.h>

namespace plumo::host {

void add_plugin_dir_option(CLI::App& app, std::vector<std::filesystem::path>& dirs) {
  app.add_option("--plugin-dir", dirs, "folder searched first for plug-ins by name")
      ->type_name("DIR")
      ->allow_extra_args(false);  // one folder per option, so a positional may follow
}

void add_version_flag(CLI::App& app) {
  app.set_version_flag(
      "--version",
      fmt::format("{} {} (plug-in interface {}.{}.{})", app.get_name(), PLUMO_HOST_VERSION,
                  PLUMO_VERSION_MAJOR, PLUMO_VERSION_MINOR, PLUMO_VERSION_PATCH));
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      const std::function<void()>& check) {
  try {
    app.parse(argc, argv);
    if (check) check();
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return exit_usage;
  }
  return std::nullopt;
}

}  // namespace plumo::host
