// What plumo-inspect prints for shell completion: the names a lookup takes (--list --names) and
// a plug-in's init parameters (--keys), run as a user runs it, and the schema reading behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "child_process.hpp"
#include "plugin_harness.hpp"
#include "plugin_names.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;

// plumo-inspect is run from the folder bin_dir() gives, as a user would run it.
const std::string plumo_inspect = bin_dir() + "/plumo-inspect";
// Set at compile time through the PLUMO_TEST_FIXTURE_DIR definition.
const std::string fixture_dir = PLUMO_TEST_FIXTURE_DIR;

struct keys_case {
  std::string label;
  std::string schema;
  // nullopt only when the schema text is not JSON. An empty list when there is no schema or no
  // usable init_parameters.
  std::optional<std::vector<std::string>> keys;
};

// For example, {"type": "object"} becomes {"properties": {"name": {"const": "n"},
// "init_parameters": {"type": "object"}}}.
std::string with_init_parameters(const std::string& init_parameters) {
  return R"({"properties": {"name": {"const": "n"}, "init_parameters": )" + init_parameters + "}}";
}

using key_list = std::vector<std::string>;

// Only members directly under init_parameters' properties count, in document order. Every wrong
// shape gives an empty list, and the empty schema text also gives an empty list rather than
// nullopt.
const std::vector<keys_case> keys_cases = {
    {"in the schema's order",
     with_init_parameters(R"({"properties": {"b": {}, "a": {}, "c": {}}})"),
     key_list{"b", "a", "c"}},
    {"nested members are no keys",
     with_init_parameters(R"({"properties": {"outer": {"properties": {"inner": {}}}}})"),
     key_list{"outer"}},
    {"no schema", "", key_list{}},
    {"no init_parameters", R"({"properties": {"name": {"const": "n"}}})", key_list{}},
    {"init_parameters without properties", with_init_parameters(R"({"type": "object"})"),
     key_list{}},
    {"properties not an object", with_init_parameters(R"({"properties": ["a", "b"]})"), key_list{}},
    {"init_parameters not an object", with_init_parameters("true"), key_list{}},
    {"a schema that is an array", R"([{"properties": {}}])", key_list{}},
    {"not JSON", R"({"properties": )", std::nullopt},
};

TEST(InitParameterKeys, AreTheTopLevelPropertiesOfInitParameters) {
  for (const auto& c : keys_cases) {
    EXPECT_EQ(host::init_parameter_keys(c.schema), c.keys) << c.label;
  }
}

// Splits on newlines. getline yields no empty last line after a final newline, so "a\nb\n" gives
// {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class InspectCompletion : public program_test {
 protected:
  // The program path comes first, then the given arguments, run with the fixture's setup.
  process_result inspect(const std::vector<std::string>& args) {
    std::vector<std::string> argv{plumo_inspect};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, setup);
  }
  // Copies a built plug-in (or a fixture, given as a path) into a folder of the scratch folder.
  std::string place(const std::string& folder, const std::string& plugin, const std::string& as) {
    const fs::path to = dir.path() / folder;
    fs::create_directories(to);
    // A text containing "/" is taken as a path to copy. Otherwise it names a built plug-in.
    const std::string from = plugin.find('/') == std::string::npos ? plugin_path(plugin) : plugin;
    // With default options copy_file fails if the target exists, so each name is placed only once
    // per folder.
    fs::copy_file(from, to / as);
    return to.string();
  }
};

// first/: plumo-stdout-sink (publishes plumo-stdout-file-sink), plumo-test-source.plumo that is
// no library, x (a sink). second/: echo (publishes fixture-echo-sink), fixture-echo-sink (a
// stem that takes the published name over), a file that does not load, x again (shadowed).
TEST_F(InspectCompletion, ListNamesGivesEveryNameThatFindsALoadableFileOnce) {
  const std::string first = place("first", "plumo-stdout-sink", "plumo-stdout-sink.plumo");
  place("first", "plumo-test-sink", "x.plumo");
  put_file(dir, "first/plumo-test-source.plumo", "not a library");
  const std::string second =
      place("second", fixture_dir + "/plumo-fixture-sink.plumo", "echo.plumo");
  place("second", "plumo-test-sink", "fixture-echo-sink.plumo");
  place("second", fixture_dir + "/plumo-cancel-less-sink.plumo", "plumo-cancel-less-sink.plumo");
  place("second", "plumo-test-source", "x.plumo");
  // The folders are searched in the order given, which is why first/ names lead the listing.
  const auto result = inspect({"--list", "--names", "--plugin-dir", first, "--plugin-dir", second});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // rfind at position 0 tests for a prefix. The second folder's x is absent after "echo" because
  // first/x shadows it.
  EXPECT_EQ(result.out.rfind("plumo-stdout-sink\nplumo-stdout-file-sink\nx\necho\n"
                             "fixture-echo-sink\n",
                             0),
            0u)
      << result.out;
  const auto lines = lines_of(result.out);
  const std::set<std::string> names(lines.begin(), lines.end());
  // The set drops repeats, so equal sizes mean no name appears twice.
  EXPECT_EQ(names.size(), lines.size()) << "a name twice:\n" << result.out;
  // A file that is no library and one that does not load give no name, and no line is empty.
  for (const char* lost : {"plumo-test-source", "plumo-cancel-less-sink", ""}) {
    EXPECT_EQ(names.count(lost), 0u) << lost;
  }
  for (const char* found : {"plumo-test-sink", "plumo-ascii-file-sink", "plumo-replay-source"}) {
    EXPECT_EQ(names.count(found), 1u) << found;  // from the program's own folder
  }
}

// Each line is a name the full listing shows, or the name of a file it shows.
TEST_F(InspectCompletion, ListNamesHoldsNoLineButNames) {
  const auto plain = inspect({"--list"});
  const auto names = inspect({"--list", "--names"});
  EXPECT_EQ(names.exit_code, 0) << names.err;
  // The names listing may add a published name beside a file's stem, so it has at least as many
  // lines as the plain listing.
  EXPECT_GE(lines_of(names.out).size(), lines_of(plain.out).size());
  for (const auto& line : lines_of(names.out)) {
    EXPECT_EQ(line.find_first_of(" /\t"), std::string::npos) << line;
    // A name counts as listed if it opens the first line or a later line followed by a space, or
    // if it is the stem of a ".plumo" path ending a line.
    const bool listed = plain.out.rfind(line + " ", 0) == 0 ||
                        plain.out.find("\n" + line + " ") != std::string::npos ||
                        plain.out.find("/" + line + ".plumo\n") != std::string::npos;
    EXPECT_TRUE(listed) << line << " not in\n" << plain.out;
  }
  EXPECT_EQ(names.err, "");
}

struct keys_program_case {
  std::vector<std::string> args;
  std::string out;
};

// --keys takes a name, a path or a name found through --plugin-dir. A plug-in without a schema
// prints nothing and still succeeds.
TEST_F(InspectCompletion, KeysPrintsTheInitParametersInTheSchemaOrder) {
  const std::vector<keys_program_case> cases = {
      {{"--keys", "plumo-pcap-source"},
       "file_path\ninterface\nfilter\nsnaplen\npromiscuous\nbuffer_size\ndecode\n"},
      {{"--keys", plugin_path("plumo-pcap-source")},
       "file_path\ninterface\nfilter\nsnaplen\npromiscuous\nbuffer_size\ndecode\n"},
      {{"--plugin-dir", fixture_dir, "--keys", "fixture-echo-sink"},
       "label\nlog_level\nrefuse_init\nrefuse_packet_type\n"},
      {{"--keys", "plumo-test-sink"}, ""},  // no schema
  };
  for (const auto& c : cases) {
    const auto result = inspect(c.args);
    EXPECT_EQ(result.exit_code, 0) << c.args.back() << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.args.back();
    EXPECT_EQ(result.err, "") << c.args.back();
  }
}

struct error_case {
  std::vector<std::string> args;
  int exit_code;
  // A prefix of stderr. The empty prefix matches any text, so those cases check only the exit code
  // and the empty stdout.
  std::string err_start;
};

TEST_F(InspectCompletion, UsageErrorsAndPlugInsThatCannotBeUsed) {
  const std::string text = put_file(dir, "text.plumo", "not a library");
  // Usage errors exit with 2, including --keys combined with --list, --schema or --check. A file
  // that is not a library exits with 1 and is named in the message.
  const std::vector<error_case> cases = {
      {{"--names"}, 2, "--names requires --list\n"},
      {{"--names", "plumo-test-sink"}, 2, "--names requires --list\n"},
      {{"--keys"}, 2, "--keys requires plugin\n"},
      {{"--keys", "--list"}, 2, ""},
      {{"--keys", "--schema", "plumo-test-sink"}, 2, ""},
      {{"--keys", "--check", "plumo-test-sink"}, 2, ""},
      {{"--keys", "no-such-plugin"}, 2, "plumo-inspect: no plug-in named \"no-such-plugin\" in "},
      {{"--keys", text}, 1, "plumo-inspect: " + text + ": "},
  };
  for (const auto& c : cases) {
    const auto result = inspect(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.front() << " " << c.args.back();
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "") << c.args.back();
  }
}

TEST_F(InspectCompletion, HelpEndsWithTheManualPages) {
  const std::vector<std::pair<std::string, std::string>> programs = {
      {plumo_inspect, "\nSee plumo-inspect(1) and plumo-plugins(7).\n"},
      {bin_dir() + "/plumo-run", "\nSee plumo-run(1) and plumo-plugins(7).\n"}};
  for (const auto& [program, last_line] : programs) {
    const auto help = run_program({program, "--help"}, setup);
    EXPECT_EQ(help.exit_code, 0);
    // Without this check the subtraction below would wrap around, and substr would throw on the
    // out-of-range position.
    ASSERT_GE(help.out.size(), last_line.size());
    EXPECT_EQ(help.out.substr(help.out.size() - last_line.size()), last_line) << help.out;
  }
}

}  // namespace
}  // namespace plumo::testing
