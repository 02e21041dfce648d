// The manual pages against what they describe: every init parameter of every built plug-in is
// documented in its section of plumo-plugins(7) with the schema's type and default, the pages
// document no parameter that does not exist, and every option of the programs' --help is in
// their pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "child_process.hpp"
#include "page_source.hpp"
#include "plugin_harness.hpp"
#include "schema_parameters.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;

// The pages are read from their scdoc sources in the source tree's man folder.
const std::string man_dir = std::string(PLUMO_SOURCE_DIR) + "/man";

// Every plug-in file the build delivers, by stem: a new plug-in is checked without being named.
std::vector<std::string> built_plugins() {
  std::vector<std::string> stems;
  for (const auto& entry : fs::directory_iterator(PLUMO_PLUGIN_DIR)) {
    if (entry.path().extension() == ".plumo") stems.push_back(entry.path().stem().string());
  }
  // Sorting gives the parameterized instances a stable order, whatever order the directory lists
  // its files in.
  std::sort(stems.begin(), stems.end());
  return stems;
}

// Loads the plug-in by stem and returns the first schema its export passes to the callback, or
// empty text when none arrives, which schema_parameters reads as no parameters.
std::string schema_of(const std::string& stem) {
  loaded_plugin plugin(stem);
  callback_log log;
  // EXPECT rather than ASSERT: a failing export is reported, and the test goes on with whatever
  // schema did arrive.
  EXPECT_EQ(plugin.schema_export()(&log, &callback_log::on_schema), PLUMO_OK);
  return log.schemas.empty() ? std::string() : log.schemas.front();
}

const std::map<std::string, page_lines>& plugins_page() {
  // Read and split once, on first use, then shared by every test; a file that cannot be read
  // throws from here.
  static const auto sections = sections_of(file_text(man_dir + "/plumo-plugins.7.scd"));
  return sections;
}

// gtest allows only letters, digits and underscores in test names, so a stem such as "plumo-x"
// becomes "plumo_x".
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class PluginSection : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const auto found = plugins_page().find(GetParam());
    // A fatal failure in SetUp ends SetUp here, and gtest then skips the test body.
    ASSERT_NE(found, plugins_page().end()) << "plumo-plugins.7 has no section " << GetParam();
    try {
      // A missing Parameters subsection gives an empty list, while a malformed bold line throws;
      // the catch turns that throw into a test failure that names the line.
      entries = parameter_entries(subsection_of(found->second, "Parameters"));
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    // A schema that is not JSON throws nlohmann::json::parse_error, which is not caught here.
    parameters = schema_parameters(schema_of(GetParam()));
  }

  const parameter_entry* entry_of(const std::string& key) const {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const parameter_entry& entry) { return entry.key == key; });
    // The first entry with the key, or nullptr; duplicates are reported by the other test.
    return found == entries.end() ? nullptr : &*found;
  }

  std::vector<parameter_entry> entries;
  std::vector<schema_parameter> parameters;
};

TEST_P(PluginSection, DocumentsEverySchemaParameterWithItsTypeAndDefault) {
  for (const schema_parameter& parameter : parameters) {
    SCOPED_TRACE(parameter.path);
    const parameter_entry* entry = entry_of(parameter.path);
    ASSERT_NE(entry, nullptr) << "not documented";
    if (!parameter.type.empty()) {
      // rfind at 0 is a prefix test: type "string" matches a detail such as "string, default "x""
      // but not "list of string".
      EXPECT_EQ(entry->detail.rfind(parameter.type, 0), 0u) << entry->detail;
    }
    if (parameter.fallback) {
      // The fallback is JSON text, so a string default must be written with its quotes, as in
      // default "x", and a number as in default 8.
      EXPECT_NE(entry->detail.find("default " + *parameter.fallback), std::string::npos);
    }
  }
}

// A plug-in without a schema has no list to hold its section to; its keys are checked by its
// own tests.
TEST_P(PluginSection, DocumentsOnlyParametersOfTheSchemaEachOnce) {
  std::set<std::string> documented;
  for (const parameter_entry& entry : entries) {
    // Duplicates are checked for every plug-in, including one without a schema.
    EXPECT_TRUE(documented.insert(entry.key).second) << entry.key << " documented twice";
  }
  if (parameters.empty()) return;
  for (const parameter_entry& entry : entries) {
    const bool known = std::any_of(parameters.begin(), parameters.end(),
                                   [&](const schema_parameter& p) { return p.path == entry.key; });
    EXPECT_TRUE(known) << entry.key << " is not a parameter of " << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltPlugins, PluginSection, ::testing::ValuesIn(built_plugins()),
                         test_name);

TEST(PluginsPage, HasASectionOnlyForPluginsThatAreBuilt) {
  const auto plugins = built_plugins();
  for (const auto& [title, lines] : plugins_page()) {
    // Only sections titled "plumo-..." must name a built plug-in; other titles are the page's
    // general sections.
    if (title.rfind("plumo-", 0) != 0) continue;
    EXPECT_NE(std::find(plugins.begin(), plugins.end(), title), plugins.end())
        << "section " << title << " names no built plug-in";
  }
}

// The options a program's --help lists: the leading words of the lines of its options block.
std::set<std::string> help_options(const std::string& help) {
  // A word counts only when it is wholly an option name, so "--out=FILE" or "-oFILE" fails the
  // match and is dropped.
  static const std::regex option("^--?[A-Za-z][A-Za-z0-9-]*$");
  std::set<std::string> options;
  std::istringstream in(help);
  std::string line;
  // Skips everything up to the options heading; without such a heading the stream runs out and no
  // option is found.
  while (std::getline(in, line) && line != "Options:" && line != "OPTIONS:") {
  }
  // The block ends at the first empty line or at the first line that is not indented.
  while (std::getline(in, line) && !line.empty() && line[0] == ' ') {
    // Commas become spaces, so "  -o, --out FILE" splits into "-o", "--out" and "FILE".
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream words(line);
    // Reading stops at the first word that does not start with '-', so in the line above "FILE"
    // and the description after it are never matched.
    for (std::string word; words >> word && word[0] == '-';) {
      if (std::regex_match(word, option)) options.insert(word);
    }
  }
  return options;
}

struct program_page {
  std::string program;
  std::string page;
};

// gtest prints a parameter with this in test names and failure messages.
void PrintTo(const program_page& page, std::ostream* out) { *out << page.program; }

class ProgramPage : public ::testing::TestWithParam<program_page> {};

TEST_P(ProgramPage, DocumentsEveryOptionOfHelp) {
  const process_result help = run_program({bin_dir() + "/" + GetParam().program, "--help"});
  ASSERT_EQ(help.exit_code, 0) << help.err;
  const auto listed = help_options(help.out);
  // Asking for at least three options keeps a help text the parser could not read, which yields
  // none, from passing with nothing to check.
  ASSERT_GE(listed.size(), 3u) << help.out;
  const auto sections = sections_of(file_text(man_dir + "/" + GetParam().page + ".scd"));
  // sections_of keeps a single entry for each title, so this checks that the page has an OPTIONS
  // heading at all.
  ASSERT_EQ(sections.count("OPTIONS"), 1u);
  const auto documented = option_entries(sections.at("OPTIONS"));
  for (const std::string& option : listed) {
    EXPECT_NE(std::find(documented.begin(), documented.end(), option), documented.end())
        << option << " of " << GetParam().program << " --help is not in " << GetParam().page;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramPage,
                         ::testing::Values(program_page{"plumo-run", "plumo-run.1"},
                                           program_page{"plumo-inspect", "plumo-inspect.1"}),
                         [](const auto& info) {
                           // Same naming rule as test_name: '-' is not allowed in a gtest name.
                           std::string name = info.param.program;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace plumo::testing
