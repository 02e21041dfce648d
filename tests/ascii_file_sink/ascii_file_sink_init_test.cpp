// plumo-ascii-file-sink through its loaded .plumo file: the published schema, the init
// parameters, target resolution, directory creation, the space check and the path line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "plugin_harness.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;

// A variable name that OwnFailureTextsAreExact unsets through the scoped environment, so a
// reference to it cannot be found.
constexpr const char* unset_variable = "PLUMO_TEST_NEVER_SET";

// Each test gets its own loaded plugin, scratch directory, environment changes and callback log.
// Both helpers clear the log before calling init, so the counts they check belong to that one
// call.
class AsciiFileSinkInit : public ::testing::Test {
 protected:
  loaded_plugin plugin{"plumo-ascii-file-sink"};
  // A reference into `plugin`, so it must stay declared after `plugin`: members are built in
  // declaration order.
  const host::sink_exports& sink = plugin.sink();
  temp_dir dir;
  scoped_environment environment;
  callback_log log;

  // Inits with `text` and expects success: returns the one logged path.
  std::string init_logged_path(const std::string& text) {
    void* handle = nullptr;
    // Cleared so the one-line check below sees only this init's callbacks.
    log = {};
    EXPECT_EQ(plugin.init(text.c_str(), &handle, log), PLUMO_OK) << text;
    // gtest evaluates the streamed message only when the check fails, so front() is read only when
    // the list is non-empty.
    EXPECT_TRUE(log.init_errors.empty()) << log.init_errors.front().message;
    // Returns a marker naming the count instead of a path, so the caller's equality check fails
    // and shows the count rather than reading a missing line.
    if (log.logs.size() != 1) return "(" + std::to_string(log.logs.size()) + " log lines)";
    const log_report& line = log.logs.front();
    EXPECT_EQ(line.instance, nullptr);
    EXPECT_EQ(line.context, &log);
    // A successful init logs with no instance, the log as its context, and level 2.
    EXPECT_EQ(line.level, 2);
    const std::string prefix = "file sink using path: ";
    // rfind(prefix, 0) == 0 holds exactly when the message starts with the prefix.
    EXPECT_EQ(line.message.rfind(prefix, 0), 0u) << line.message;
    // For example, "file sink using path: /tmp/d/out.txt" yields "/tmp/d/out.txt".
    return line.message.substr(prefix.size());
  }

  // Inits with `text` and expects failure: returns the one error-callback message.
  std::string init_failure(const char* text) {
    // Preset to a non-null sentinel so that the check below can show a failed init leaves the
    // handle unwritten.
    void* handle = &log;
    log = {};
    // A null text is passed straight to init; the failure message substitutes "(null)" because
    // streaming a null char pointer is undefined.
    EXPECT_EQ(plugin.init(text, &handle, log), PLUMO_INIT_FAILED) << (text ? text : "(null)");
    EXPECT_EQ(handle, &log);  // untouched
    EXPECT_TRUE(log.logs.empty());
    if (log.init_errors.size() != 1) return "(" + std::to_string(log.init_errors.size()) + ")";
    // Every failure checked here carries code 1 and reaches the error callback with the log as its
    // context.
    EXPECT_EQ(log.init_errors.front().code, 1);
    EXPECT_EQ(log.error_contexts.front(), &log);
    return log.init_errors.front().message;
  }
  std::string init_failure(const std::string& text) { return init_failure(text.c_str()); }
};

// Lists only the directory's direct entries, as a set, so comparisons ignore iteration order.
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The size test comes first, so the unsigned offset below cannot wrap: "ab" against "xab" returns
// false before compare runs.
bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

TEST_F(AsciiFileSinkInit, PublishesTheSchemaTextByteForByteAndTheVersion) {
  const std::string schema = published_schema("ascii_file_sink");
  // Pins the published schema's length, alongside the byte-for-byte comparison made by
  // expect_schema_and_version.
  EXPECT_EQ(schema.size(), 774u);
  expect_schema_and_version(plugin, schema);
}

// Null or empty text, non-object JSON, objects without the exact lower-case key, an empty path,
// and a reference to a variable that is set but empty all fail alike. A minimum without a path
// fails the same way too.
TEST_F(AsciiFileSinkInit, MissingFilePathInEveryShape) {
  // The variable exists with an empty value, so the reference expands to "" instead of failing the
  // lookup.
  environment.set("PLUMO_TEST_EMPTY", "");
  for (const char* text :
       {static_cast<const char*>(nullptr), "", "[1]", "null", "5", "\"a\"", "{}",
        "{\"file_path\":\"\"}", "{\"name\":\"n\",\"path\":\"p\"}", "{\"File_Path\":\"x\"}",
        "{\"file_path\":\"${env:PLUMO_TEST_EMPTY}\"}", "{\"minimum_fs_capacity\":0}"}) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    EXPECT_EQ(init_failure(text), "file_path argument missing");
  }
}

struct ending_case {
  std::string init_text;
  std::string ending;
};

// nlohmann::json parse and type errors reach the callback with their own text. The cases include
// trailing text after the object, a comment, and wrong types for either key. With a null minimum
// and a numeric path, the path's type error is the one reported.
TEST_F(AsciiFileSinkInit, LibraryFailuresPassTheirTextsThrough) {
  const std::string target = (dir / "out.txt").string();
  // The insert calls put the extra key just after position 0, the opening brace of the generated
  // object.
  const std::vector<ending_case> cases = {
      {"{",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
       "while parsing object key - unexpected end of input; expected string literal"},
      {"{\"file_path\":\"" + target + "\"} x", "; expected end of input"},
      {"// c\n{}",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax "
       "error while parsing value - invalid literal; last read: '/'"},
      {"{\"file_path\":5}", "[json.exception.type_error.302] type must be string, but is number"},
      {"{\"file_path\":null}", "type must be string, but is null"},
      {"{\"file_path\":[\"" + target + "\"]}", "type must be string, but is array"},
      {"{\"minimum_fs_capacity\":\"1\"}",
       "[json.exception.type_error.302] type must be number, but is string"},
      {file_sink_config(target, std::nullopt).insert(1, "\"minimum_fs_capacity\":true,"),
       "type must be number, but is boolean"},
      {"{\"minimum_fs_capacity\":null,\"file_path\":5}", "type must be string, but is number"},
      {"{\"file_path\":\"" + target + "\",\"minimum_fs_capacity\":{}}",
       "type must be number, but is object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_text);
    const std::string message = init_failure(c.init_text);
    EXPECT_TRUE(ends_with(message, c.ending)) << message;
  }
  // No case, including those with a valid path, leaves the target behind.
  EXPECT_FALSE(fs::exists(target));
}

// The plugin's own messages are compared whole. The opens fail on a directory, on a path under a
// plain file, on a 5000-character name and on an embedded NUL. Capacities that convert to a huge
// unsigned need fail the space check. Floats outside the signed 64-bit range fail conversion.
TEST_F(AsciiFileSinkInit, OwnFailureTextsAreExact) {
  write_file(dir / "plain", "x");
  // Left open after the key, so each case can append a raw JSON number that file_sink_config does
  // not take, such as 1e19.
  const std::string huge =
      "{\"file_path\":\"" + (dir / "f").string() + "\",\"minimum_fs_capacity\":";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {file_sink_config(dir.path().string()), "unable to open target file"},
      {file_sink_config((dir / "plain" / "out.txt").string()), "unable to open target file"},
      {file_sink_config(std::string(5000, 'n')), "unable to open target file"},
      {file_sink_config((dir / "nul").string() + std::string(1, '\0') + "x"),
       "unable to open target file"},
      {file_sink_config((dir / "f").string(), std::numeric_limits<int64_t>::max()),
       "disk space available too low"},
      {file_sink_config((dir / "f").string(), -1), "disk space available too low"},
      {huge + "-1.5}", "disk space available too low"},
      {huge + "18446744073709551615}", "disk space available too low"},
      {huge + "1e19}", "minimum_fs_capacity must be within the signed 64-bit range"},
      {huge + "-1e19}", "minimum_fs_capacity must be within the signed 64-bit range"},
      {huge + "9.3e18}", "minimum_fs_capacity must be within the signed 64-bit range"},
      {"{\"file_path\":\"${env:" + std::string(unset_variable) + "}\"}",
       "failed to find env variable: ${env:" + std::string(unset_variable) + "}"},
  };
  // The 5000-character relative name then resolves inside `dir`, so the entries check at the end
  // covers it.
  environment.change_directory(dir.path());
  environment.unset(unset_variable);
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(init_failure(text), message);
  }
  // "plain" is the only entry, so none of the failures created a file or directory there.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"plain"});  // no file made on the way
}

// A path through a regular file fails while directories are created, with std::filesystem's
// "filesystem error: " text.
TEST_F(AsciiFileSinkInit, FileSystemFailuresPassTheLibraryTextThrough) {
  write_file(dir / "plain", "x");
  const std::string message =
      init_failure(file_sink_config((dir / "plain" / "sub" / "out.txt").string()));
  EXPECT_EQ(message.rfind("filesystem error: ", 0), 0u) << message;
  EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;

  const fs::path gone = dir / "gone";
  fs::create_directory(gone);
  environment.change_directory(gone);
  // The working directory is removed while still current, so resolving the relative "out.txt"
  // cannot get the current path.
  fs::remove(gone);
  EXPECT_EQ(init_failure(file_sink_config("out.txt")),
            "filesystem error: cannot get current path: No such file or directory");
}

TEST_F(AsciiFileSinkInit, MebibyteReferenceGivesTheNormalResult) {
  const std::string name(1 << 20, 'V');
  const std::string file_path = "${env:" + name + "}";
  EXPECT_EQ(init_failure(file_sink_config(file_path)), "failed to find env variable: " + file_path);
  // The variable is set so that, if the brace-less text below were taken as a reference, init
  // would succeed; the open failure shows it stays a literal.
  environment.set("PLUMO_TEST_T", (dir / "t.txt").string());
  environment.change_directory(dir.path());
  // Without the closing brace this is a literal relative name, a single component over a mebibyte
  // long, which the open refuses.
  const std::string literal = "${env:PLUMO_TEST_T" + std::string(1 << 20, 'x');  // no brace
  EXPECT_EQ(init_failure(file_sink_config(literal)), "unable to open target file");
}

// Both missing parents are created, the file exists and is empty, and init_logged_path confirms
// exactly one log line carrying the rooted path.
TEST_F(AsciiFileSinkInit, CreatesMissingParentsAndLogsTheRootedPathOnce) {
  const fs::path target = dir / "a" / "b" / "out.txt";
  EXPECT_EQ(init_logged_path(file_sink_config(target.string(), std::nullopt)), target.string());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_EQ(read_file(target), "");
}

TEST_F(AsciiFileSinkInit, SuccessfulInitTruncatesAndIgnoresOtherKeys) {
  const fs::path target = dir / "out.txt";
  // Fractional minimums are truncated toward zero: "-0.9" becomes 0 and "1.9" becomes 1, and each
  // passes the space check.
  for (const std::string minimum : {"0", "-0.9", "1.9", "10485760"}) {
    SCOPED_TRACE(minimum);
    write_file(target, "old content");
    // Unknown keys are ignored whatever their type, including "path" holding a number.
    nlohmann::json config = {{"name", "x"}, {"path", 5}, {"other", {1}}};
    config["file_path"] = target.string();
    config["minimum_fs_capacity"] = nlohmann::json::parse(minimum);
    EXPECT_EQ(init_logged_path(config.dump()), target.string());
    EXPECT_EQ(read_file(target), "");
  }
}

struct relative_case {
  std::string file_path;
  std::string below_working_directory;
};

// A relative path is joined to the working directory as written: "~" is not expanded, a reference
// with a suffix stays literal, and "//" and "./" are kept.
TEST_F(AsciiFileSinkInit, RelativePathsJoinTheWorkingDirectoryUnnormalised) {
  environment.change_directory(dir.path());
  const std::vector<relative_case> cases = {
      {"out.txt", "out.txt"},
      {"~/out.txt", "~/out.txt"},
      {"${env:LOGS}/t.txt", "${env:LOGS}/t.txt"},
      {"sub//deeper/./x.txt", "sub//deeper/./x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_path);
    // The expectation is built from current_path() rather than `dir`, since the spelling of the
    // working directory may differ from the spelling of `dir`.
    const std::string expected = (fs::current_path() / c.below_working_directory).string();
    EXPECT_EQ(init_logged_path(file_sink_config(c.file_path)), expected);
    EXPECT_TRUE(fs::is_regular_file(dir / c.below_working_directory));
  }
  // The literal "~" became a real directory under the working directory.
  EXPECT_TRUE(fs::is_directory(dir / "~"));
}

// An expanded value goes through the same resolution as a literal path. A relative value is joined
// to the working directory. A rooted value has its first "~" replaced by HOME, which gives a
// doubled slash. A value holding another reference is not expanded again.
TEST_F(AsciiFileSinkInit, ReferencesExpandToValuesResolvedLikeLiteralPaths) {
  environment.change_directory(dir.path());
  environment.set("HOME", (dir / "home").string());
  environment.set("PLUMO_TEST_T", (dir / "t.txt").string());
  environment.set("PLUMO_TEST_REL", "rel/t.txt");
  environment.set("PLUMO_TEST_TILDE", "/~/t.txt");
  environment.set("PLUMO_TEST_NESTED", "${env:PLUMO_TEST_T}");
  const std::string here = fs::current_path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"${env:PLUMO_TEST_T}", (dir / "t.txt").string()},
      {"${ENV:PLUMO_TEST_T}", (dir / "t.txt").string()},
      {"${env:PLUMO_TEST_REL}", here + "/rel/t.txt"},
      {"${env:PLUMO_TEST_TILDE}", "/" + (dir / "home").string() + "/t.txt"},
      {"${env:PLUMO_TEST_NESTED}", here + "/${env:PLUMO_TEST_T}"},
  };
  for (const auto& [file_path, resolved] : cases) {
    SCOPED_TRACE(file_path);
    EXPECT_EQ(init_logged_path(file_sink_config(file_path)), resolved);
    EXPECT_TRUE(fs::is_regular_file(resolved));
  }
}

// The name cut at the NUL would match PLUMO_TEST_T, but the full name with the NUL matches no
// variable, so the lookup fails.
TEST_F(AsciiFileSinkInit, ReferenceNameWithANulByteNamesNoVariable) {
  environment.set("PLUMO_TEST_T", (dir / "t.txt").string());
  const std::string file_path = "${env:PLUMO_TEST_T" + std::string(1, '\0') + "X}";
  // The text reaches the error callback as a C string: it ends at the NUL.
  EXPECT_EQ(init_failure(file_sink_config(file_path)),
            "failed to find env variable: ${env:PLUMO_TEST_T");
  // No file was made at the path the truncated name would have given.
  EXPECT_FALSE(fs::exists(dir / "t.txt"));
}

// Only a rooted path's first "~" becomes HOME. With HOME set to "H", "a~b" becomes "aHb" while
// "~c.txt" is left alone.
TEST_F(AsciiFileSinkInit, FirstTildeOfARootedPathIsHome) {
  environment.set("HOME", (dir / "home").string());
  // Prepending "/" to the absolute home path gives a leading "//", which is kept.
  const std::string doubled = "/" + (dir / "home").string() + "/out.txt";  // not normalised
  EXPECT_EQ(init_logged_path(file_sink_config("/~/out.txt")), doubled);
  EXPECT_TRUE(fs::is_regular_file(dir / "home" / "out.txt"));
  environment.set("HOME", "H");
  EXPECT_EQ(init_logged_path(file_sink_config((dir / "a~b" / "~c.txt").string())),
            (dir / "aHb" / "~c.txt").string());
}

// A tilde without HOME fails before any directory is made, yet a path without a tilde needs no
// HOME.
TEST_F(AsciiFileSinkInit, TildeWithoutHomeFailsNamingHome) {
  environment.unset("HOME");
  EXPECT_EQ(init_failure(file_sink_config((dir / "~" / "out.txt").string())),
            "failed to find env variable: HOME");
  EXPECT_TRUE(entries(dir.path()).empty());
  const fs::path plain = dir / "out.txt";
  EXPECT_EQ(init_logged_path(file_sink_config(plain.string())), plain.string());
}

// A minimum of -1 compares as the largest unsigned need, so the check fails before the open. The
// existing file keeps its content and the new file is never made.
TEST_F(AsciiFileSinkInit, FailedSpaceCheckCreatesAndTruncatesNothing) {
  const fs::path existing = dir / "existing.txt";
  write_file(existing, "keep me");
  const fs::path fresh = dir / "new" / "out.txt";
  for (const fs::path& target : {existing, fresh}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(init_failure(file_sink_config(target.string(), -1)), "disk space available too low");
  }
  EXPECT_EQ(read_file(existing), "keep me");
  // The parent created before the space check is not removed.
  EXPECT_TRUE(fs::is_directory(dir / "new"));  // directories made on the way stay
  EXPECT_FALSE(fs::exists(fresh));
}

// The minimum's type error comes after the parent directory already exists, so directories are
// made before the minimum is read.
TEST_F(AsciiFileSinkInit, DirectoriesComeBeforeTheMinimumIsRead) {
  const std::string target = (dir / "x" / "o.txt").string();
  const std::string text =
      file_sink_config(target, std::nullopt).insert(1, "\"minimum_fs_capacity\":\"1\",");
  EXPECT_TRUE(ends_with(init_failure(text), "type must be number, but is string"));
  EXPECT_TRUE(fs::is_directory(dir / "x"));
  EXPECT_FALSE(fs::exists(target));
}

// The trailing slash gives "newdir" as the parent, which is created; the target is then that
// directory itself, which cannot be opened as a file.
TEST_F(AsciiFileSinkInit, TrailingSlashMakesTheDirectoryThenCannotOpen) {
  EXPECT_EQ(init_failure(file_sink_config((dir / "newdir").string() + "/")),
            "unable to open target file");
  EXPECT_TRUE(fs::is_directory(dir / "newdir"));
}

}  // namespace
}  // namespace plumo::testing
