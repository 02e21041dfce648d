// The file sink's pieces, called directly: reference matching, path resolution, record
// prefixes, open modes, the rule for following links, the space comparison, the minimum's
// conversion, and the instance with what the init export never passes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <map>
#include <memory>
#include <random>
#include <regex>

#include "file_config.hpp"
#include "file_messages.hpp"
#include "file_object.hpp"
#include "packets.hpp"
#include "record_file.hpp"
#include "record_format.hpp"
#include "scratch_files.hpp"
#include "target_path.hpp"

namespace plumo::ascii_file_sink {
namespace {

using nlohmann::json;

// An environment of fixed variables and working directory that counts directory lookups.
struct fake_environment {
  // Lookups read this map only, so the real process environment plays no part.
  std::map<std::string, std::string> variables;
  std::string working_directory = "/srv";
  int directory_lookups = 0;

  // The lambdas capture `this`, so a view must not outlive its fake_environment.
  path_environment view() {
    return {[this](const std::string& name) -> std::optional<std::string> {
              const auto it = variables.find(name);
              if (it == variables.end()) return std::nullopt;
              return it->second;
            },
            [this] {
              ++directory_lookups;
              return std::filesystem::path(working_directory);
            }};
  }
};

// A reference is the whole text: "${", then "env:" in any case, then a name running to the last
// "}". The name may itself contain "}" or "${". Trailing text or a CR or LF anywhere rejects the
// text, while a NUL is allowed inside the name.
TEST(EnvReference, NamesTheWholeValueReferenceOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"${env:TRACE_FILE}", "TRACE_FILE"},
      {"${ENV:TRACE_FILE}", "TRACE_FILE"},
      {"${eNv:x}", "x"},
      {"${env:}", ""},
      {"${env:A}B}", "A}B"},
      {"${env:${env:X}}", "${env:X}"},
      {"${env:a b\tc}", "a b\tc"},
      {"${env:LOGS}/t.txt", std::nullopt},
      {"x${env:A}", std::nullopt},
      {"${env:A", std::nullopt},
      {"${env:A}\n", std::nullopt},
      {"${env:A\nB}", std::nullopt},
      {"${env:A\rB}", std::nullopt},
      {"$ {env:A}", std::nullopt},
      {"${envA}", std::nullopt},
      {"${ env:A}", std::nullopt},
      {"{env:A}", std::nullopt},
      {"${env}", std::nullopt},
      {"${en:A}", std::nullopt},
      {"", std::nullopt},
      {"${env:\xc3\xa9}", "\xc3\xa9"},
      {std::string("${env:A\0B}", 10), std::string("A\0B", 3)},
  };
  // The reference's defining expression, as a whole-text match: the matcher must agree with it.
  const std::regex reference("^(\\$\\{)(env:)(.*)(\\})",
                             std::regex::ECMAScript | std::regex::icase);
  // For each case the matcher's result must equal the expected name, and the regex must agree on
  // which texts match and on the name.
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    const auto found = env_reference_name(text);
    // Converts the matcher's view into an owning optional string, so it compares with the expected
    // value.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, name);
    std::smatch match;
    const bool matched = std::regex_match(text, match, reference);
    EXPECT_EQ(matched, name.has_value());
    if (matched) {
      EXPECT_EQ(match[3].str(), *name);
    }
  }
}

// A one-mebibyte name is matched and rejected with a suffix, without running the regex on it.
TEST(EnvReference, MebibyteNamesNeedNoDeepStack) {
  const std::string name(1 << 20, 'N');
  const std::string text = "${env:" + name + "}";
  EXPECT_EQ(env_reference_name(text), std::optional<std::string_view>(name));
  EXPECT_EQ(env_reference_name(text + "/x"), std::nullopt);
}

// The value is used as it is: an empty value is returned, a value holding a reference is not
// expanded again, and text that is not a whole reference passes through unchanged.
TEST(ExpandFilePath, ReplacesAReferenceByTheValueUsedAsItIs) {
  fake_environment environment{{{"T", "/var/tmp/t.txt"}, {"E", ""}, {"R", "${env:T}"}}};
  EXPECT_EQ(expand_file_path("${env:T}", environment.view()), "/var/tmp/t.txt");
  EXPECT_EQ(expand_file_path("${ENV:T}", environment.view()), "/var/tmp/t.txt");
  EXPECT_EQ(expand_file_path("${env:E}", environment.view()), "");
  EXPECT_EQ(expand_file_path("${env:R}", environment.view()), "${env:T}");
  EXPECT_EQ(expand_file_path("${env:T}/x", environment.view()), "${env:T}/x");
  try {
    expand_file_path("${env:t}", environment.view());  // names are case-sensitive
    ADD_FAILURE() << "no exception";
  } catch (const plumo_exception& e) {
    EXPECT_STREQ(e.what(), "failed to find env variable: ${env:t}");
    // A failed lookup carries code 1, and its message quotes the whole reference as written.
    EXPECT_EQ(e.code, 1);
  }
}

struct resolve_case {
  std::string expanded;
  std::string resolved;
};

// A rooted path replaces its first "~" by HOME: "/logs/a~b/~c.txt" becomes
// "/logs/a/home/ub/~c.txt". Any other path is joined to the working directory. Neither is
// normalised.
TEST(ResolveTargetPath, RootedPathsReplaceTheirFirstTildeOthersJoinTheWorkingDirectory) {
  fake_environment environment{{{"HOME", "/home/u"}}};
  const std::vector<resolve_case> cases = {
      {"/tmp/a/b/out.txt", "/tmp/a/b/out.txt"},
      {"/~/out.txt", "//home/u/out.txt"},
      {"/logs/a~b/~c.txt", "/logs/a/home/ub/~c.txt"},
      {"/x/./../y//z.txt", "/x/./../y//z.txt"},
      {"out.txt", "/srv/out.txt"},
      {"~/out.txt", "/srv/~/out.txt"},
      {"./a/../b", "/srv/./a/../b"},
      {"${env:LOGS}/t.txt", "/srv/${env:LOGS}/t.txt"},
      {"dir/", "/srv/dir/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expanded);
    EXPECT_EQ(resolve_target_path(c.expanded, environment.view()).native(), c.resolved);
  }
  // The five relative cases ask for the working directory once each; the four rooted ones never
  // ask.
  EXPECT_EQ(environment.directory_lookups, 5);  // rooted paths never ask for it
}

TEST(ResolveTargetPath, TildeWithoutHomeFailsWithTheVariableName) {
  fake_environment environment;
  EXPECT_EQ(resolve_target_path("/no/tilde", environment.view()).native(), "/no/tilde");
  // A tilde in a relative path needs no HOME.
  EXPECT_EQ(resolve_target_path("rel/~", environment.view()).native(), "/srv/rel/~");
  try {
    resolve_target_path("/a/~/b", environment.view());
    ADD_FAILURE() << "no exception";
  } catch (const plumo_exception& e) {
    EXPECT_STREQ(e.what(), "failed to find env variable: HOME");
    EXPECT_EQ(e.code, 1);
  }
  environment.variables["HOME"] = "";
  // An empty HOME removes the tilde, leaving "/a//b".
  EXPECT_EQ(resolve_target_path("/a/~/b", environment.view()).native(), "/a//b");
}

TEST(PlumoException, IsARuntimeErrorCarryingItsCode) {
  const plumo_exception e("message", 7);
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), "message");
  EXPECT_EQ(e.code, 7);
}

struct prefix_case {
  int32_t unit;
  int64_t timestamp;
  std::string prefix;
};

// Every field is signed and zero-padded, the sign counting toward the width. For example,
// -3723004005 µs splits into -1 h, -2 min, -3 s and -4005 µs. Hours have no upper width:
// 360000000000 µs is 100 h.
TEST(FormatPrefix, PrintsSignedZeroPaddedFieldsOfTheTimestampAlone) {
  const int64_t hms = 3600000000 + 2 * 60000000 + 3 * 1000000;  // 01:02:03 in microseconds
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  const std::vector<prefix_case> cases = {
      {1, hms + 4005, "[01:02:03.004005] "},
      {2, (hms + 4000) / 1000, "[01:02:03.004] "},
      {1, 90061000001, "[25:01:01.000001] "},
      {1, 360000000000, "[100:00:00.000000] "},
      {2, 86399999, "[23:59:59.999] "},
      {2, 86400000, "[24:00:00.000] "},
      {1, -1, "[00:00:00.-00001] "},
      {1, -(hms + 4005), "[-1:-2:-3.-04005] "},
      {2, -1500, "[00:00:-1.-500] "},
      {1, 0, "[00:00:00.000000] "},
      {2, 0, "[00:00:00.000] "},
      {1, min, "[-2562047788:00:-54.-775808] "},
      {1, max, "[2562047788:00:54.775807] "},
      {2, min, "[-2562047788015:-12:-55.-808] "},
      {2, max, "[2562047788015:12:55.807] "},
      {0, hms, ""},
      {3, hms, ""},
      {-1, hms, ""},
      {std::numeric_limits<int32_t>::max(), hms, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    prefix_buffer buffer;
    // The buffer is prefilled with '#', so the result cannot rely on a zeroed buffer.
    buffer.fill('#');
    EXPECT_EQ(format_prefix(c.unit, c.timestamp, buffer), c.prefix);
  }
}

// The short path must equal the general formatter for edge stamps and for 40000 random ones, at
// units 0, 1 and 2.
TEST(FormatPrefix, ShortPathGivesTheFormatStringsBytes) {
  // A fixed seed makes any failing stamp reproducible.
  std::mt19937_64 random(20240611);
  std::vector<int64_t> timestamps = {0,
                                     1,
                                     9,
                                     10,
                                     59999999,
                                     359999999999,
                                     360000000000,
                                     std::numeric_limits<int64_t>::max(),
                                     -1,
                                     std::numeric_limits<int64_t>::min()};
  for (int i = 0; i < 20000; ++i) {
    const auto wide = static_cast<int64_t>(random());
    timestamps.push_back(wide);
    // Shifting the signed value right by 0 to 62 bits keeps its sign and spreads the stamps over
    // every magnitude.
    timestamps.push_back(wide >> (i % 63));  // every magnitude, both signs
  }
  for (const int64_t timestamp : timestamps) {
    for (const int32_t unit : {0, 1, 2}) {
      prefix_buffer short_path, general;
      ASSERT_EQ(format_prefix(unit, timestamp, short_path),
                format_prefix_general(unit, timestamp, general))
          << "unit " << unit << ", time stamp " << timestamp;
    }
  }
}

TEST(SplitTimestamp, MinutesAreTheRemainderOfWholeMinutes) {
  // 7199999 ms is 1 h, 59 min, 59 s and 999 ms; the minutes are whole minutes modulo 60.
  EXPECT_EQ(split_timestamp(-3723004005, 1000000), (clock_fields{-1, -2, -3, -4005}));
  EXPECT_EQ(split_timestamp(7199999, 1000), (clock_fields{1, 59, 59, 999}));
}

// A mode opens the target only when it has neither app nor in; binary alone and trunc alone both
// qualify.
TEST(IsWriteMode, OnlyPlainOutputModesOpenTheFile) {
  using std::ios_base;
  const std::vector<std::pair<ios_base::openmode, bool>> cases = {
      {ios_base::binary, true},
      {ios_base::out, true},
      {ios_base::out | ios_base::binary, true},
      {ios_base::out | ios_base::trunc, true},
      {ios_base::trunc, true},
      {ios_base::app, false},
      {ios_base::out | ios_base::app, false},
      {ios_base::in, false},
      {ios_base::in | ios_base::out, false},
      {ios_base::in | ios_base::out | ios_base::trunc, false},
      {ios_base::out | ios_base::trunc | ios_base::app | ios_base::binary, false},
  };
  for (const auto& [mode, writes] : cases) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(is_write_mode(mode), writes);
  }
}

// A link is refused only when its folder is sticky and writable by others, and the link's owner is
// neither the follower nor the folder's owner. Mode 01002 already has both bits.
TEST(MayFollowLink, OnlyOwnOrFolderOwnersLinksInStickyWorldWritableFolders) {
  struct follow_case {
    mode_t folder_mode;
    uid_t folder_owner, link_owner, follower;
    bool followed;
  };
  const std::vector<follow_case> cases = {
      {S_IFDIR | 01777, 0, 1000, 0, false},     // another user's link in /tmp
      {S_IFDIR | 01777, 2000, 1000, 0, false},  // nor in a third user's shared folder
      {S_IFDIR | 01777, 0, 1000, 1000, true},   // the follower's own
      {S_IFDIR | 01777, 1000, 1000, 0, true},   // the folder owner's
      {S_IFDIR | 01777, 0, 0, 0, true},
      {S_IFDIR | 01002, 0, 1000, 0, false},  // sticky and writable by others is enough
      {S_IFDIR | 00777, 0, 1000, 0, true},   // not sticky
      {S_IFDIR | 01775, 0, 1000, 0, true},   // not world-writable
      {S_IFDIR | 00755, 0, 1000, 0, true},
  };
  for (const follow_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.folder_mode << std::dec << " folder "
                                      << c.folder_owner << " link " << c.link_owner);
    EXPECT_EQ(may_follow_link(c.folder_mode, c.folder_owner, c.link_owner, c.follower), c.followed);
  }
}

// The minimum is compared as unsigned: -1 becomes the largest value, so only a maximal free count
// passes, and INT64_MIN becomes 2^63, so zero free space fails.
TEST(SpaceSuffices, ComparesAsUnsignedAndPassesOnEquality) {
  EXPECT_TRUE(space_suffices(100, 100));
  EXPECT_TRUE(space_suffices(100, 0));
  EXPECT_FALSE(space_suffices(99, 100));
  EXPECT_FALSE(space_suffices(std::numeric_limits<uint64_t>::max() - 1, -1));
  EXPECT_TRUE(space_suffices(std::numeric_limits<uint64_t>::max(), -1));
  EXPECT_FALSE(space_suffices(0, std::numeric_limits<int64_t>::min()));
}

// Integers keep their bit pattern, so the unsigned maximum becomes -1. Floats truncate toward zero
// and must lie in [-2^63, 2^63): 2^63 itself and -9.3e18 are rejected.
TEST(MinimumFsCapacity, IntegersKeepTheirPatternFloatsTruncateWithinRange) {
  const std::vector<std::pair<json, int64_t>> accepted = {
      {json(0), 0},
      {json(-5), -5},
      {json(10485760), 10485760},
      {json(18446744073709551615u), -1},
      {json(1.9), 1},
      {json(-1.9), -1},
      {json(-0.9), 0},
      {json(9.2e18), 9200000000000000000},
      {json(-9223372036854775808.0), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [value, minimum] : accepted) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(minimum_fs_capacity_of(value), minimum);
  }
  for (const json& value :
       {json(9223372036854775808.0), json(1e19), json(-1e19), json(1e308), json(-9.3e18)}) {
    SCOPED_TRACE(value.dump());
    try {
      minimum_fs_capacity_of(value);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), minimum_out_of_range_text);
    }
  }
}

// Each non-number type raises nlohmann's type_error 302 with its type name.
TEST(MinimumFsCapacity, OtherTypesFailWithTheLibraryTypeError) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json("1"), "string"},       {json(true), "boolean"},    {json(nullptr), "null"},
      {json::array({1}), "array"}, {json::object(), "object"},
  };
  for (const auto& [value, type] : cases) {
    try {
      minimum_fs_capacity_of(value);
      ADD_FAILURE() << "accepted " << value.dump();
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 302);
      EXPECT_EQ(std::string(e.what()),
                "[json.exception.type_error.302] type must be number, but is " + type);
    }
  }
}

// The instance built directly, with what the init export never passes: another accepted type
// and other open modes.
class FileObject : public ::testing::Test {
 protected:
  // Builds init parameters holding the fixture's config text and an error callback that ignores
  // everything; the unique_ptr owns the returned instance.
  std::unique_ptr<file_object> load(const std::string& accepted, std::ios_base::openmode mode) {
    const plumo_plugin_init_parameters_t record{
        config.c_str(), nullptr, [](void*, void*, int32_t, const char*) {}, nullptr, nullptr};
    return std::unique_ptr<file_object>(file_object::load_file_object(record, accepted, mode));
  }

  // Declaration order matters: `target` is built from `scratch`, and `config` from `target`.
  testing::temp_dir scratch;
  const std::filesystem::path target = scratch / "out.txt";
  const std::string config = testing::file_sink_config(target.string());
};

// The data export hands on only packets whose type is "ascii"; they are written when that is
// the accepted type, and only the file's state is checked otherwise.
TEST_F(FileObject, WritesAsciiPacketsOnlyWhenAsciiIsAccepted) {
  // With "json" accepted, an ascii packet still returns PLUMO_OK, but nothing is written,
  // bytes_written stays 0 and the file reads back empty.
  for (const auto& [accepted, written] :
       std::vector<std::pair<std::string, std::string>>{{"ascii", "x"}, {"json", ""}}) {
    SCOPED_TRACE(accepted);
    const auto sink = load(accepted, std::ios_base::binary);
    EXPECT_EQ(sink->write_ascii_packet(nullptr, nullptr, testing::text_packet("x")), PLUMO_OK);
    EXPECT_EQ(sink->bytes_written, written.size());
    EXPECT_EQ(testing::read_file(target), written);
  }
}

// These modes are rejected before any open, so the target is never created.
TEST_F(FileObject, ReadingAndAppendingModesAreRefusedBeforeTheOpen) {
  for (const auto mode : {std::ios_base::app, std::ios_base::in}) {
    try {
      load("ascii", mode);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), unable_to_open_text);
    }
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

}  // namespace
}  // namespace plumo::ascii_file_sink
