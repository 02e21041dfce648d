// plumo-ascii-file-sink with a symbolic link as its target, planted in a sticky, world-writable
// folder by another user: refused, whatever the kernel's own setting for such links says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin_harness.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
constexpr const char* secret = "secret\n";
constexpr const char* record = "[00:00:00.000] x\n";

// A link `folder/trace.txt` to `target`, a file of this test's own folder (a 0600 file holding
// `secret`, or a name that does not exist), with the given owners and folder mode.
struct link_case {
  const char* name;
  mode_t folder_mode;
  uid_t folder_owner;
  uid_t link_owner;
  bool dangling;
  bool followed;
};

class AsciiFileSinkLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: links and folders owned by other users";
  }

  loaded_plugin plugin{"plumo-ascii-file-sink"};
  temp_dir dir;
  callback_log log;

  // Builds the case's folder, link and target; returns the link's path.
  fs::path plant(const link_case& c, const fs::path& root, const fs::path& target) {
    fs::create_directory(root);
    const fs::path folder = root / "shared";
    fs::create_directory(folder);
    if (!c.dangling) {
      write_file(target, secret);
      EXPECT_EQ(chmod(target.c_str(), 0600), 0);
    }
    const fs::path link = folder / "trace.txt";
    fs::create_symlink(target, link);
    EXPECT_EQ(lchown(link.c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(chown(folder.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(chmod(folder.c_str(), c.folder_mode), 0);  // after chown, which drops no bit here
    return link;
  }

  // Inits on `link`, writes one record and releases; returns the init's error text, if any.
  std::string write_through(const fs::path& link) {
    log = {};
    void* handle = nullptr;
    if (plugin.init(file_sink_config(link.string()).c_str(), &handle, log) != PLUMO_OK) {
      EXPECT_TRUE(log.logs.empty());
      return log.init_errors.empty() ? "(no error text)" : log.init_errors.front().message;
    }
    EXPECT_EQ(plugin.sink().data(handle, nullptr, nullptr, text_packet("x\n", 2, 0)), PLUMO_OK);
    plugin.release(handle);
    return "";
  }
};

TEST_F(AsciiFileSinkLink, OtherUsersLinksInStickyWorldWritableFoldersAreRefused) {
  const uid_t self = geteuid();
  const std::vector<link_case> cases = {
      {"another user's link to a 0600 file", 01777, self, nobody, false, false},
      {"another user's dangling link", 01777, self, nobody, true, false},
      {"another user's link, folder of a third user", 01777, nobody - 1, nobody, false, false},
      {"own link, folder of another user", 01777, nobody, self, false, true},
      {"own dangling link, folder of another user", 01777, nobody, self, true, true},
      {"link of the folder's owner", 01777, nobody, nobody, false, true},
      {"another user's link, folder not sticky", 0777, self, nobody, false, true},
      {"another user's link, folder not world-writable", 01775, self, nobody, false, true},
  };
  int number = 0;
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir / std::to_string(number++);
    const fs::path target = root / "target.txt";
    const fs::path link = plant(c, root, target);
    const std::string error = write_through(link);
    if (c.followed) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(read_file(target), record);
    } else {
      EXPECT_EQ(error, "unable to open target file");
      if (c.dangling) {
        EXPECT_FALSE(fs::exists(target));
      } else {
        EXPECT_EQ(read_file(target), secret);
      }
    }
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

}  // namespace
}  // namespace plumo::testing
