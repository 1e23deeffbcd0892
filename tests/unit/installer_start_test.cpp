// The real installer start on either system, raced by a program of the user's that keeps
// renaming other files over the staged installer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"
#include "update/update.h"

namespace kesa::update {
namespace {

using namespace std::chrono_literals;

// Two programs that tell which of them ran by what they write to the file named last.
struct StandIns {
  std::string genuine;
  std::string swapped;
};

StandIns stand_ins() {
#ifdef _WIN32
  StandIns out{test::read_file(test::host_path(KESA_STAND_IN_PROGRAM)), {}};
  out.swapped = out.genuine;
  const auto at = out.swapped.find("kesa stand-in: genuine");
  if (at != std::string::npos) out.swapped.replace(at + 15, 7, "swapped");
  return out;
#else
  return {"printf 'kesa stand-in: genuine' > \"$1\"\n", "printf 'kesa stand-in: swapped' > \"$1\"\n"};
#endif
}

TEST(InstallerStart, AFileSwappedAfterItsCheckNeverRuns) {
  const auto programs = stand_ins();
  ASSERT_NE(programs.genuine, programs.swapped);
  test::TempDir dir;
  const auto updates = dir.path() / "updates";
  const auto reports = dir.path() / "reports";
  std::filesystem::create_directories(updates);
  std::filesystem::create_directories(reports);
  const auto installer = updates / installer_name("0.3.5");
  test::write_file(installer, programs.genuine);
  const std::string digest = to_hex(sha256(programs.genuine));

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) {
      const auto next = dir.path() / ("next" + std::to_string(i % 2));
      test::write_file(next, i % 2 == 0 ? programs.swapped : programs.genuine);
      std::error_code ignored;
      std::filesystem::rename(next, installer, ignored);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  int started = 0;
  for (int i = 0; i < 200 && std::chrono::steady_clock::now() - start < 40s; ++i) {
    const auto report = std::filesystem::path(reports / std::to_string(i)).make_preferred();
    auto run = start_installer(installer, digest, {utf8_of(report)});
    if (run) {
      ++started;
    } else {
      EXPECT_TRUE(run.error().changed) << run.error().reason;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(started, 0);

  // Each program that started writes its report; they run on their own, so wait for them.
  auto reported = [&] {
    std::vector<std::string> marks;
    for (const auto& e : std::filesystem::directory_iterator(reports)) marks.push_back(test::read_file(e.path()));
    return marks;
  };
  auto marks = reported();
  while (std::ranges::count(marks, "kesa stand-in: genuine") + std::ranges::count(marks, "kesa stand-in: swapped") <
             started &&
         std::chrono::steady_clock::now() - start < 55s) {
    std::this_thread::sleep_for(20ms);
    marks = reported();
  }
  EXPECT_EQ(std::ranges::count(marks, "kesa stand-in: swapped"), 0);
  EXPECT_EQ(std::ranges::count(marks, "kesa stand-in: genuine"), started);
}

}  // namespace
}  // namespace kesa::update
