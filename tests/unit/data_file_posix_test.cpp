// Files in the data folder against a link planted at their names, and the modes they get.
#include "base/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "main/config.h"
#include "main/log.h"
#include "test_support.h"
#include "update/update.h"

namespace kesa {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// lstat reports the link or file itself, never a link's target; the mask keeps the permission bits
// with setuid, setgid and sticky and drops the file type.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Each test gets a data folder and a separate folder holding the file a planted link points to;
// the target's content is checked afterwards to show nothing wrote through the link.
class PlantedLink : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir elsewhere;
  std::filesystem::path target = elsewhere.path() / "precious";
  void SetUp() override { write_file(target, "the user's own file"); }
  void plant(const std::filesystem::path& at) {
    // The data folder may not exist yet, so its parents are made before the link is placed.
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
  }
};

TEST_F(PlantedLink, NoWriteFollowsItAndTheTargetIsUntouched) {
  const struct {
    const char* name;
    const char* file;
    std::function<void(const std::filesystem::path&)> write;
    bool link_replaced;  // a file written whole takes the link's place
  } cases[] = {
      {"the log", "kesa.log",
       [](const std::filesystem::path&) { main::log("a line"); }, false},
      {"the log, by the crash hook's open", "kesa.log",
       [](const std::filesystem::path& at) {
         // The crash hook's append open refuses the link, returning -1 with errno set to ELOOP.
         EXPECT_EQ(open_data_file(at.c_str(), DataOpen::Append), -1);
         EXPECT_EQ(errno, ELOOP);
       },
       false},
      {"a download's temporary", "download.part",
       [](const std::filesystem::path& at) { EXPECT_EQ(open_data_file(at.c_str(), DataOpen::Fresh), -1); }, false},
      {"the staged record", "staged.json",
       [](const std::filesystem::path& at) {
         // The staged record is written whole, so the link at staged.json gives way to a file
         // while its target stays as it was.
         EXPECT_TRUE(update::write_staged(at.parent_path(), {"0.3.5", "a", 1, false}));
       },
       true},
  };
  // Each case points XDG_DATA_HOME at the test folder, where main::log and the others look, and
  // starts from a data folder holding only its planted link.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
    const auto folder = dir.path() / std::string(config::APP_ID);
    const auto at = folder / c.file;
    std::filesystem::remove_all(folder);
    plant(at);
    c.write(at);
    EXPECT_EQ(read_file(target), "the user's own file");
    // The link survives each refused write and is gone only where a whole file took its place.
    EXPECT_EQ(std::filesystem::is_symlink(at), !c.link_replaced);
  }
}

TEST(DataFolder, WhatKesaMakesIsTheUsersAloneAndWhatTheUserSetStays) {
  TempDir dir;
  // With umask 0 the modes seen are exactly the ones the code asks for: 0700 for each folder it
  // makes, the new parent share included, and 0600 for files.
  const auto old_mask = ::umask(0);  // the modes must not lean on the user's umask
  const auto folder = dir.path() / "share" / "kesa";
  ASSERT_TRUE(make_data_folder(folder.c_str()));
  EXPECT_EQ(mode_of(dir.path() / "share"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  const int fd = open_data_file((folder / "kesa.log").c_str(), DataOpen::Append);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(mode_of(folder / "kesa.log"), 0600u);
  ASSERT_TRUE(replace_data_file((folder / "version.txt").c_str(), "0.3.4", 5));
  EXPECT_EQ(mode_of(folder / "version.txt"), 0600u);

  // A folder and a log the user opened up keep their modes.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  std::filesystem::permissions(folder / "kesa.log", std::filesystem::perms(0644));
  // A second make_data_folder and append open over existing entries must leave the modes the user
  // set as they are.
  ASSERT_TRUE(make_data_folder(folder.c_str()));
  const int again = open_data_file((folder / "kesa.log").c_str(), DataOpen::Append);
  ASSERT_GE(again, 0);
  ::close(again);
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(folder / "kesa.log"), 0644u);
  ::umask(old_mask);

  // A temporary must be new; a file where a folder should be is no folder.
  EXPECT_EQ(open_data_file((folder / "kesa.log").c_str(), DataOpen::Fresh), -1);
  // A regular file at the folder's path makes make_data_folder fail rather than count as done.
  EXPECT_FALSE(make_data_folder((folder / "kesa.log").c_str()));
}

TEST(OneLine, ControlCharactersAreEscapedAndTheRestKept) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://kesa.gg/play", "https://kesa.gg/play"},
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"\x1b[2Jx\x7f", "\\x1b[2Jx\\x7f"},
      {"next\xc2\x85line", "next\\u{0085}line"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u{2028}par\\u{2029}"},
      {"é — ünïcode \xe2\x80\xa6", "é — ünïcode \xe2\x80\xa6"},
      {"cut\xc2", "cut\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(main::one_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kesa
