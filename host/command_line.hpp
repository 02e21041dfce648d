// What plumo-run and plumo-inspect share on their command lines: the exit codes, the
// --plugin-dir option, the --version text and the parse that ends at --help or a usage error.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace plumo::host {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;  // a plug-in failed, or a check did not pass
inline constexpr int exit_usage = 2;

// --plugin-dir DIR, once per folder, searched in the order given.
void add_plugin_dir_option(CLI::App& app, std::vector<std::filesystem::path>& dirs);

// --version: "<program> <host version> (plug-in interface <major>.<minor>.<patch>)".
void add_version_flag(CLI::App& app);

// Parses the arguments, then calls `check` (which may throw CLI::ParseError for a combination
// the options cannot express). The exit code when the program ends here: exit_ok after --help
// or --version (printed), exit_usage after a usage error (printed); nullopt to go on.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      const std::function<void()>& check = {});

}  // namespace plumo::host
