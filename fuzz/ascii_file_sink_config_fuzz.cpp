// Fuzzes the ASCII file sink's configuration reading and path resolution apart from the file
// system: the init text is parsed and resolved against a made-up environment. The environment
// reference matcher is also checked against the regular expression it replaces.
#include <regex>

#include "common/init_text.hpp"
#include "file_config.hpp"
#include "fuzz_support.hpp"
#include "target_path.hpp"

using namespace plumo::fuzz;
namespace sink = plumo::ascii_file_sink;

namespace {

const sink::path_environment& made_up_environment() {
  static const sink::path_environment environment{
      [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return "/home/u";
        if (name == "TRACE_FILE") return "/var/tmp/t.txt";
        if (name == "RELATIVE") return "logs/~/t.txt";
        if (name == "EMPTY") return "";
        return std::nullopt;
      },
      [] { return std::filesystem::path("/srv/work"); }};
  return environment;
}

// The reference the linear matcher stands for; only for short texts, where it cannot overflow.
bool regex_matches(const std::string& text) {
  static const std::regex reference("^(\\$\\{)(env:)(.*)(\\})",
                                    std::regex::ECMAScript | std::regex::icase);
  return std::regex_match(text, reference);
}

void check_reference_matcher(const std::string& text) {
  if (text.size() > 256) return;
  const auto name = sink::env_reference_name(text);
  require(name.has_value() == regex_matches(text), "matcher agrees with the regular expression");
  if (name) require(text.size() == name->size() + 7, "the name is all between ${env: and }");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(as_view(data, size));
  check_reference_matcher(text);
  try {
    const auto document = plumo::common::parse_init_text(text.c_str());
    const auto target = sink::read_target_path(document, made_up_environment());
    require(target.empty() || target.has_root_directory(), "a resolved path is rooted");
    (void)sink::read_minimum_fs_capacity(document);
  } catch (const std::exception&) {
    // Every failure is a std::exception whose text reaches the host: the expected outcome.
  }
  return 0;
}
