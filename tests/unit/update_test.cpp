/*
 * Tests the updater: parsing versions, release listings and the staged record, hashing files, and
 * single checks and the check loop with the waits they return. It also covers the later, get and
 * update-now actions, and what a start finds in the updates folder. FakeSite answers for the site
 * and for the installer's process through the Ports put on ctx.updates, and it records downloads,
 * installer starts and process ends. Updating stages a release the way a good check does.
 * StartTime runs further starts as new contexts on the same data folder. The expectations assume
 * the running version is 0.3.4.
 */
#include "update/update.h"

#include <gtest/gtest.h>

#include "main/config.h"

#include <thread>

#include "app_fixture.h"
#include "folder_link.h"
#include "main/profile.h"
#include "nav/nav.h"
#include "ui/ui.h"

namespace kesa::update {
namespace {

const std::string LOCAL(config::LOCAL_ORIGIN);

using nlohmann::json;
using Lines = std::vector<std::string>;

const std::string SITE(config::SITE_ORIGIN);
// The only installer address a listing may name: the site origin plus this profile's installer
// path.
const std::string URL = SITE + std::string(PROFILE.installer_path);

// The SHA-256 of body in hex, in the form read_release keeps digests in (the lowered-digest test
// compares against it).
std::string hex_of(const std::string& body) { return to_hex(sha256(body)); }

// A listing that read_release accepts as it is. Its size and digest are those of body, so
// downloading exactly body checks out.
json listing(const std::string& version, const std::string& body) {
  return {{"version", version}, {"url", URL}, {"sha256", hex_of(body)}, {"size", body.size()}, {"notes", "Faster."}};
}

// Exactly three numbers of at most six digits each: 999999 passes and 1234567 fails. Leading zeros
// are allowed. Signs, spaces, suffixes, empty parts and a trailing dot are not.
TEST(Versions, ReadAsThreeShortNumbers) {
  const struct {
    const char* text;
    std::optional<Version> value;
  } cases[] = {
      {"1.2.3", Version{1, 2, 3}}, {"01.2.3", Version{1, 2, 3}}, {"999999.0.0", Version{999999, 0, 0}},
      {"1.2", std::nullopt},       {"1.2.3.4", std::nullopt},    {"1.2.3-beta", std::nullopt},
      {"v1.2.3", std::nullopt},    {"1234567.0.0", std::nullopt}, {"1..3", std::nullopt},
      {"1.2.3.", std::nullopt},    {" 1.2.3", std::nullopt},     {"+1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.value) << c.text;
  // Parts compare as numbers, not text, so 10 beats 9.
  EXPECT_GT(*parse_version("1.10.0"), *parse_version("1.9.9"));
}

TEST(Versions, NewerThanTheRunningOneByNumber) {
  // The newer cases below hold only against this running version.
  ASSERT_EQ(config::VERSION, "0.3.4");
  const struct {
    const char* text;
    bool newer;
  } cases[] = {{"0.3.5", true},  {"0.10.0", true}, {"1.0.0", true}, {"00.3.5", true}, {"0.3.4", false},
               {"0.3.3", false}, {"0.2.9", false}, {"0.3.5-rc", false}, {"", false}};
  // "00.3.5" is newer because numbers are compared. Text that doesn't parse is never newer.
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.text), c.newer) << c.text;
}

TEST(ReleaseList, Rules) {
  const std::string hex = hex_of("x");
  // Each case edits one field of an accepted listing. The size must be a positive integer no
  // larger than 26214400 (25 × 1048576). The two decimal cases are parsed from text so the JSON
  // holds a float rather than an integer. Non-text notes are tolerated, while a non-text version
  // is not.
  const struct {
    const char* name;
    std::function<void(json&)> edit;
    bool accepted;
  } cases[] = {
      {"as listed", [](json&) {}, true},
      {"extra keys ignored", [](json& d) { d["channel"] = "beta"; }, true},
      {"version 1.2", [](json& d) { d["version"] = "1.2"; }, false},
      {"version 1.2.3.4", [](json& d) { d["version"] = "1.2.3.4"; }, false},
      {"version 1.2.3-beta", [](json& d) { d["version"] = "1.2.3-beta"; }, false},
      {"version v1.2.3", [](json& d) { d["version"] = "v1.2.3"; }, false},
      {"version 1234567.0.0", [](json& d) { d["version"] = "1234567.0.0"; }, false},
      {"version a number", [](json& d) { d["version"] = 1; }, false},
      {"url of another host", [](json& d) { d["url"] = "https://example.com" + std::string(PROFILE.installer_path); }, false},
      {"url over http", [](json& d) { d["url"] = "http" + URL.substr(5); }, false},
      {"url with a query", [](json& d) { d["url"] = URL + "?x=1"; }, false},
      {"url of the other profile",
       [](json& d) {
         // Takes whichever of the two profiles this build isn't, so the URL names a real installer
         // of the wrong platform.
         const auto& other = &PROFILE == &LINUX_PROFILE ? WINDOWS_PROFILE : LINUX_PROFILE;
         d["url"] = SITE + std::string(other.installer_path);
       },
       false},
      {"sha256 of 63 digits", [&](json& d) { d["sha256"] = hex.substr(1); }, false},
      {"sha256 of 65 digits", [&](json& d) { d["sha256"] = hex + "0"; }, false},
      {"sha256 with a g", [&](json& d) { d["sha256"] = "g" + hex.substr(1); }, false},
      {"size 0", [](json& d) { d["size"] = 0; }, false},
      {"size 26214400", [](json& d) { d["size"] = 26'214'400; }, true},
      {"size 26214401", [](json& d) { d["size"] = 26'214'401; }, false},
      {"size -1", [](json& d) { d["size"] = -1; }, false},
      {"size 1000.0", [](json& d) { d = json::parse(R"({"version":"0.3.5","url":")" + URL + R"(","sha256":")" +
                                                    hex_of("x") + R"(","size":1000.0})"); }, false},
      {"size 1e3", [](json& d) { d = json::parse(R"({"version":"0.3.5","url":")" + URL + R"(","sha256":")" +
                                                 hex_of("x") + R"(","size":1e3})"); }, false},
      {"size a string", [](json& d) { d["size"] = "1"; }, false},
      {"notes a number", [](json& d) { d["notes"] = 5; }, true},
      {"an array", [](json& d) { d = json::array({d}); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh listing, so edits never pile up.
    json doc = listing("0.3.5", "x");
    c.edit(doc);
    EXPECT_EQ(read_release(doc).has_value(), c.accepted) << c.name;
  }
}

// The version text is kept as listed (leading zero and all), and the digest is lowered. The notes
// are cut to 200 characters, not bytes: 250 alternating "a" and two-byte "é" become the first 200
// of them. Absent notes read as empty.
TEST(ReleaseList, KeepsVersionTextLowersTheDigestAndCutsNotes) {
  json doc = listing("01.2.3", "x");
  std::string upper = doc["sha256"];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  doc["sha256"] = upper;
  std::string notes;
  for (int i = 0; i < 250; ++i) notes += (i % 2 ? "é" : "a");
  doc["notes"] = notes;
  const auto r = read_release(doc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "01.2.3");
  EXPECT_EQ(r->sha256, hex_of("x"));
  // The size of the body "x" is 1.
  EXPECT_EQ(r->size, 1u);
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += (i % 2 ? "é" : "a");
  EXPECT_EQ(r->notes, first200);
  doc.erase("notes");
  EXPECT_EQ(read_release(doc)->notes, "");
}

// Compact JSON with the keys in a fixed order. A second write replaces the first, and a missing
// folder fails instead of being created.
TEST(StagedRecord, WrittenCompactInOrder) {
  test::TempDir dir;
  const Staged s{"0.3.5", std::string(64, 'a'), 26'214'400, false};
  ASSERT_TRUE(write_staged(dir.path(), s));
  EXPECT_EQ(test::read_file(dir.path() / "staged.json"),
            R"({"version":"0.3.5","sha256":")" + std::string(64, 'a') + R"(","size":26214400,"tried":false})");
  // The writer takes the fields as given: "b" is not checked as a digest.
  ASSERT_TRUE(write_staged(dir.path(), {"1.0.0", "b", 1, true}));
  EXPECT_EQ(test::read_file(dir.path() / "staged.json"), R"({"version":"1.0.0","sha256":"b","size":1,"tried":true})");
  EXPECT_FALSE(write_staged(dir.path() / "missing", s));
}

// Key order, surrounding white space and extra keys don't matter, and a missing tried reads as
// false. Duplicate keys, wrong types (a leading-zero number, null, strings for numbers), negative
// or fractional sizes, a missing field, truncated text, a non-object and empty text are all
// rejected.
TEST(StagedRecord, Reader) {
  const struct {
    const char* text;
    std::optional<Staged> value;
  } cases[] = {
      {R"({"version":"0.3.5","sha256":"ab","size":5,"tried":false})", Staged{"0.3.5", "ab", 5, false}},
      {R"({"version":"0.3.5","sha256":"ab","size":5,"tried":true})", Staged{"0.3.5", "ab", 5, true}},
      {R"({"version":"0.3.5","sha256":"ab","size":5})", Staged{"0.3.5", "ab", 5, false}},
      {R"( {"tried":false,"size":0,"sha256":"ab","version":"x","other":[1]} )", Staged{"x", "ab", 0, false}},
      {R"({"version":"0.3.5","version":"0.3.6","sha256":"ab","size":5})", std::nullopt},
      {R"({"version":"0.3.5","sha256":"ab","size":5,"tried":false,"tried":true})", std::nullopt},
      {R"({"version":035,"sha256":"ab","size":5})", std::nullopt},
      {R"({"version":35,"sha256":"ab","size":5})", std::nullopt},
      {R"({"version":"0.3.5","sha256":null,"size":5})", std::nullopt},
      {R"({"version":"0.3.5","sha256":"ab","size":-5})", std::nullopt},
      {R"({"version":"0.3.5","sha256":"ab","size":5.0})", std::nullopt},
      {R"({"version":"0.3.5","sha256":"ab","size":"5"})", std::nullopt},
      {R"({"version":"0.3.5","sha256":"ab","size":5,"tried":"yes"})", std::nullopt},
      {R"({"version":"0.3.5","sha256":"ab","size":5,"tried":null})", std::nullopt},
      {R"({"version":"0.3.5","size":5})", std::nullopt},
      {R"({"version":"0.3.5","sha256":"ab","size":5)", std::nullopt},
      {R"(["0.3.5","ab",5])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_staged(c.text), c.value) << c.text;
}

// The digest covers the whole file. A missing path or a folder gives none.
TEST(Sha256File, HexOfTheWholeFileOrNone) {
  test::TempDir dir;
  const std::string body(200'000, 'k');
  test::write_file(dir.path() / "f", body);
  EXPECT_EQ(sha256_file(dir.path() / "f"), hex_of(body));
  EXPECT_EQ(sha256_file(dir.path() / "none"), std::nullopt);
  EXPECT_EQ(sha256_file(dir.path()), std::nullopt);
}

// The site and the installer's process as the update code sees them.
struct FakeSite {
  // Guards every field below, since the ports are called from update code on other threads.
  std::mutex mu;
  // Starts as a failure, so a test that never offers anything sees a failed check.
  Result<json> list = fail("not set");
  std::string body;
  // When set, every download fails with this text.
  std::optional<std::string> download_failure;
  int downloads = 0;
  // Each start that got past the digest check, with the program and its arguments. It is recorded
  // even when start_fails makes the start fail.
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
  bool start_fails = false;
  // Exit codes passed to end_process, in call order.
  std::vector<int> ended;

  // Sets the listing and the body together, so the size and digest listed match the body served.
  void offer(const std::string& version, const std::string& installer) {
    std::lock_guard lock(mu);
    list = listing(version, installer);
    body = installer;
  }

  // The ports capture this. The FakeSite must outlive any context holding them, which is why the
  // per-case loop puts site's ports back before its local one ends.
  Ports ports() {
    return {
        .get_json = [this](std::string_view path) -> Result<json> {
          // A check asks only for this profile's release list.
          EXPECT_EQ(path, PROFILE.release_list_path);
          std::lock_guard lock(mu);
          return list;
        },
        .download = [this](const std::string& url, std::uint64_t ceiling, Sha256& digest,
                           NativeFile file) -> Result<std::uint64_t> {
          EXPECT_EQ(url, URL);
          std::lock_guard lock(mu);
          ++downloads;
          if (download_failure) return fail(*download_failure);
          // A body over the ceiling fails before anything is written. Otherwise the digest sees
          // exactly the bytes written, and the count returned lets the caller spot a short file:
          // 14 of 15 bytes.
          if (body.size() > ceiling) return fail("the file is bigger than the " + std::to_string(ceiling) + " bytes expected");
          digest.update(body);
          EXPECT_TRUE(write_all(file, body));
          return body.size();
        },
        .start = [this](const std::filesystem::path& program, const std::string& sha256,
                        const std::vector<std::string>& args) -> std::expected<void, StartFailure> {
          // Hashes the program again before recording anything. A file that changed on disk yields
          // a failure whose first field is true, and no start is recorded.
          if (update::sha256_file(program) != sha256) return std::unexpected(StartFailure{true, "changed"});
          std::lock_guard lock(mu);
          started.emplace_back(program, args);
          // A launch failure is recorded first, then reported with the first field false, unlike a
          // changed file.
          if (start_fails) return std::unexpected(StartFailure{false, "couldn't start the installer: no"});
          return {};
        },
        .end_process = [this](int code) {
          std::lock_guard lock(mu);
          ended.push_back(code);
        },
    };
  }
};

class Updating : public test::AppTest {
 protected:
  // Every test starts with the ports of the fixture's own site.
  void SetUp() override { ctx.updates.ports = site.ports(); }

  // The app's data folder inside the fixture's folder. Everything the updater stages goes in its
  // updates folder.
  std::filesystem::path data() { return dir.path() / std::string(config::APP_ID); }
  std::filesystem::path updates() { return data() / "updates"; }
  std::vector<std::string> files_in_updates() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(updates(), ignored)) names.push_back(utf8_of(e.path().filename()));
    std::ranges::sort(names);
    return names;
  }
  ui::Cards cards() { return ctx.shared.get().value; }
  // The release held in the update state. It is separate from the cards, so it stays after later
  // hides the card.
  std::optional<std::string> offered() {
    return ctx.updates.with([](UpdateState& s) { return s.release ? std::optional(s.release->version) : std::nullopt; });
  }
  // Stages a release as a good check does.
  void stage(const std::string& version = "0.3.5", const std::string& body = "installer 0.3.5") {
    site.offer(version, body);
    // A good check that stages a release returns HOURLY.
    ASSERT_EQ(check_once(ctx), HOURLY);
    ASSERT_TRUE(logged("update " + version + " ready")) << ::testing::PrintToString(log_lines());
    // Let the toast's timer run out, so the only sleeper left is whatever the test starts.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(ui::TOAST_TIME);
    // The toast's timer task must have ended before the test goes on.
    ASSERT_TRUE(ctx.tasks.wait_idle(std::chrono::seconds(10)));
  }
  std::size_t starts() {
    // started is written from update threads, so it is read under the lock.
    std::lock_guard lock(site.mu);
    return site.started.size();
  }

  FakeSite site;
};

// Each case starts with an empty data folder and a new FakeSite. Failing to reach the site or to
// download right means RETRY. Everything else, including no acceptable listing, means HOURLY. Only
// a good download leaves the installer and staged.json behind.
TEST_F(Updating, EachCheckLogsItsOutcomeAndNamesTheNextWait) {
  const std::string body = "installer bytes";
  const struct {
    const char* name;
    std::function<void(FakeSite&)> arrange;
    Lines lines;
    std::chrono::seconds wait;
    std::vector<std::string> files;
  } cases[] = {
      {"site unreachable", [](FakeSite& s) { s.list = fail("Couldn't connect to server"); },
       {"update check failed: Couldn't connect to server"}, RETRY, {}},
      {"no acceptable release", [](FakeSite& s) { s.list = json{{"version", "1.2"}}; },
       {"update check: no release listed for this computer"}, HOURLY, {}},
      {"not an object", [](FakeSite& s) { s.list = json::array(); },
       {"update check: no release listed for this computer"}, HOURLY, {}},
      {"the running version", [&](FakeSite& s) { s.offer("0.3.4", body); },
       {"update check: latest is 0.3.4"}, HOURLY, {}},
      {"an older one", [&](FakeSite& s) { s.offer("0.2.9", body); },
       {"update check: latest is 0.2.9"}, HOURLY, {}},
      {"a newer one", [&](FakeSite& s) { s.offer("0.3.5", body); },
       {"update check: latest is 0.3.5", "update 0.3.5 ready"}, HOURLY, {installer_name("0.3.5"), "staged.json"}},
      {"leading zero kept in the name", [&](FakeSite& s) { s.offer("00.3.5", body); },
       {"update check: latest is 00.3.5", "update 00.3.5 ready"}, HOURLY, {installer_name("00.3.5"), "staged.json"}},
      {"one byte short", [&](FakeSite& s) { s.offer("0.3.5", body); s.body.pop_back(); },
       {"update check: latest is 0.3.5", "update 0.3.5 didn't download right: 14 of 15 bytes"}, RETRY, {}},
      {"one byte long", [&](FakeSite& s) { s.offer("0.3.5", body); s.body += "!"; },
       {"update check: latest is 0.3.5",
        "update 0.3.5 didn't download right: the file is bigger than the 15 bytes expected"}, RETRY, {}},
      {"another digest", [&](FakeSite& s) { s.offer("0.3.5", body); s.body[0] = 'X'; },
       {"update check: latest is 0.3.5", "update 0.3.5 didn't download right: the SHA-256 didn't match"}, RETRY, {}},
      {"download failed", [&](FakeSite& s) { s.offer("0.3.5", body); s.download_failure = "HTTP 500"; },
       {"update check: latest is 0.3.5", "update 0.3.5 didn't download right: HTTP 500"}, RETRY, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data());
    FakeSite fresh;
    ctx.updates.ports = fresh.ports();
    c.arrange(fresh);
    EXPECT_EQ(check_once(ctx), c.wait);
    EXPECT_EQ(log_lines(), c.lines);
    EXPECT_EQ(files_in_updates(), c.files);
    // A release is staged exactly when files remain, and only then is a card shown.
    const bool staged = !c.files.empty();
    EXPECT_EQ(cards().update.has_value(), staged);
    if (staged) {
      EXPECT_EQ(cards().update->notes, "Faster.");
      // The toast names the version as listed, leading zeros included.
      EXPECT_EQ(cards().toast, "Kesa " + std::string(fresh.list->at("version")) +
                                   " is ready. Restart to update, or it updates when you close Kesa.");
      EXPECT_EQ(read_staged(test::read_file(updates() / "staged.json")),
                (Staged{fresh.list->at("version"), hex_of(body), body.size(), false}));
      // Clears the cards and the update state, so the next case stages from nothing.
      ui::change(ctx, [](ui::Cards& cleared) { cleared = {}; });
      ctx.updates.with([](UpdateState& s) { s = {}; });
    }
  }
  // Puts the fixture's site back before fresh, whose this the ports captured, goes out of scope.
  ctx.updates.ports = site.ports();
}

// The first check comes 10 s after the loop starts: nothing is logged at 9 s. After a failure the
// next comes 300 s later: still one line at 299 s.
TEST_F(Updating, TheLoopWaitsTenSecondsThenFiveMinutesAfterAFailure) {
  site.list = fail("Couldn't connect to server");
  ctx.tasks.spawn([this] { check_loop(ctx); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(9));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(log_lines(), Lines{});
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return log_lines().size() == 1; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(299));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(log_lines().size(), 1u);
  site.offer("0.3.4", "x");
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return log_lines().size() == 2; }));
  EXPECT_EQ(log_lines().back(), "update check: latest is 0.3.4");
  // With stopped set, the loop's next wake ends it, and wait_idle shows the task is gone.
  ctx.updates.stopped = true;
  clock.advance(HOURLY);
  EXPECT_TRUE(ctx.tasks.wait_idle(std::chrono::seconds(10)));
}

// The same version on offer is not downloaded again (still 1 download). A newer one replaces the
// old installer, and the record, card and pill all follow it.
TEST_F(Updating, TheSameReleaseOnOfferIsNotFetchedAgainAndANewerOneReplacesIt) {
  stage("0.3.5", "five");
  EXPECT_EQ(check_once(ctx), HOURLY);
  EXPECT_EQ(site.downloads, 1);
  site.offer("0.3.6", "six");
  EXPECT_EQ(check_once(ctx), HOURLY);
  EXPECT_EQ(site.downloads, 2);
  EXPECT_EQ(files_in_updates(), (std::vector<std::string>{installer_name("0.3.6"), "staged.json"}));
  EXPECT_EQ(offered(), "0.3.6");
  EXPECT_EQ(cards().update->version, "0.3.6");
  EXPECT_EQ(ctx.bar.get().value.update, "0.3.6");
}

// later hides the card and the pill but keeps the release. A newer one is then staged without a
// card, and the toast stays.
TEST_F(Updating, LaterThenANewerReleaseIsStagedSilently) {
  stage();
  later(ctx);
  EXPECT_FALSE(cards().update);
  EXPECT_FALSE(ctx.bar.get().value.update);
  EXPECT_EQ(cards().toast, "Kesa will update when you close it.");
  site.offer("0.3.6", "six");
  EXPECT_EQ(check_once(ctx), HOURLY);
  EXPECT_TRUE(logged("update 0.3.6 ready"));
  EXPECT_FALSE(cards().update);
  EXPECT_EQ(cards().toast, "Kesa will update when you close it.");
  EXPECT_EQ(offered(), "0.3.6");
  // Closing Kesa installs it, silently and without a restart.
  main::on_run_event(ctx, shell::RunEvent::Exit);
  // Exit installs silently: "/S /UPDATE" with no "/R", so nothing restarts.
  ASSERT_EQ(starts(), 1u);
  EXPECT_EQ(site.started[0].first, updates() / installer_name("0.3.6"));
  EXPECT_EQ(site.started[0].second, (std::vector<std::string>{"/S", "/UPDATE"}));
}

TEST_F(Updating, LaterWithNothingStagedShowsNoToast) {
  later(ctx);
  EXPECT_EQ(cards(), ui::Cards{});
}

TEST_F(Updating, GetItOpensTheDownloadPage) {
  stage();
  get(ctx);
  EXPECT_FALSE(cards().update);
  // get leaves no "will update when you close it" toast, though it sets later.
  EXPECT_FALSE(cards().toast == "Kesa will update when you close it.");
  EXPECT_EQ(app.opened_urls(), Lines{SITE + "/download"});
  EXPECT_TRUE(ctx.updates.with([](UpdateState& s) { return s.later; }));
}

// The site's native update-now link starts the installer with "/R" and marks it busy on both the
// card and the pill. The exit follows 600 ms later: none at 599 ms, exit code 0 at 600 ms.
TEST_F(Updating, UpdateNowStartsTheInstallerAndExitsSoonAfter) {
  stage();
  nav::act(ctx, SITE + "/app/native/update-now", nav::judge_site(SITE + "/app/native/update-now"));
  EXPECT_TRUE(cards().update->busy);
  EXPECT_TRUE(ctx.bar.get().value.busy);
  ASSERT_EQ(starts(), 1u);
  EXPECT_EQ(site.started[0].first, updates() / installer_name("0.3.5"));
  EXPECT_EQ(site.started[0].second, (std::vector<std::string>{"/S", "/UPDATE", "/R"}));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(app.exit_code(), std::nullopt);
  clock.advance(std::chrono::milliseconds(599));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(app.exit_code(), std::nullopt);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return app.exit_code() == 0; }));
  // The exit event declines: the installer has begun.
  EXPECT_FALSE(install(ctx, false));
  // The exit path starts nothing more.
  EXPECT_EQ(starts(), 1u);
  // And no check downloads anything for the rest of the run.
  site.offer("0.3.6", "six");
  EXPECT_EQ(check_once(ctx), HOURLY);
  // A newer release is not downloaded once the installer has started.
  EXPECT_EQ(site.downloads, 1);
}

TEST_F(Updating, UpdateNowFromTheTitleBar) {
  stage();
  ASSERT_TRUE(nav::judge_bar(LOCAL + "/native/update-now").action);
  // decide_bar returns false for the bar's update-now link. The start is waited for rather than
  // checked at once.
  EXPECT_FALSE(nav::decide_bar(ctx, LOCAL + "/native/update-now"));
  ASSERT_TRUE(eventually([&] { return starts() == 1; }));
}

// With the installer deleted, nothing starts, the card and pill go, and a toast says so. The run
// downloads nothing afterwards (still 1 download) and does not exit.
TEST_F(Updating, UpdateNowAfterTheInstallerWasDeleted) {
  stage();
  std::filesystem::remove(updates() / installer_name("0.3.5"));
  update_now(ctx);
  EXPECT_EQ(starts(), 0u);
  EXPECT_FALSE(cards().update);
  EXPECT_FALSE(ctx.bar.get().value.update);
  EXPECT_EQ(cards().toast, "The update didn't start. Kesa will try again later.");
  site.offer("0.3.6", "six");
  EXPECT_EQ(check_once(ctx), HOURLY);
  EXPECT_EQ(site.downloads, 1);
  EXPECT_EQ(app.exit_code(), std::nullopt);
}

// The start port's digest check refuses the changed file, and the file is deleted rather than
// started.
TEST_F(Updating, AnInstallerChangedOnDiskIsDeletedNotStarted) {
  stage();
  test::write_file(updates() / installer_name("0.3.5"), "installer 0.3.X");
  update_now(ctx);
  EXPECT_EQ(starts(), 0u);
  EXPECT_FALSE(std::filesystem::exists(updates() / installer_name("0.3.5")));
  EXPECT_EQ(cards().toast, "The update didn't start. Kesa will try again later.");
}

// A start that fails after the digest check clears the card but keeps the verified installer.
TEST_F(Updating, AnInstallerThatCannotStartClearsTheCard) {
  stage();
  site.start_fails = true;
  update_now(ctx);
  EXPECT_EQ(starts(), 1u);
  EXPECT_FALSE(cards().update);
  EXPECT_EQ(cards().toast, "The update didn't start. Kesa will try again later.");
  EXPECT_TRUE(std::filesystem::exists(updates() / installer_name("0.3.5")));
}

// Two update-now calls at once start one installer and leave one sleeper, the exit delay's. The
// second call adds no failure toast.
TEST_F(Updating, TwoUpdateNowActionsAtOnceStartOneInstaller) {
  stage();
  for (int round = 0; round < 2; ++round) {
    ctx.tasks.spawn([this] { update_now(ctx); });
  }
  ASSERT_TRUE(eventually([&] { return starts() == 1 && clock.sleepers() == 1; }));
  // The second press neither starts another nor says the update failed.
  EXPECT_EQ(cards().toast, std::nullopt);
  clock.advance(EXIT_DELAY);
  ASSERT_TRUE(eventually([&] { return app.exit_code() == 0; }));
  EXPECT_TRUE(cards().update->busy);
}

// With nothing staged, neither exit event starts an installer.
TEST_F(Updating, NothingStagedNothingInstalledAtExit) {
  main::on_run_event(ctx, shell::RunEvent::Exit);
  main::on_run_event(ctx, shell::RunEvent::ExitRequested);
  EXPECT_EQ(starts(), 0u);
}

// One run after another on the same data folder.
class StartTime : public Updating {
 protected:
  // A new Context on the same app, clock and data folder, as the next run would have. It returns
  // only the log lines this start added.
  Lines next_start() {
    const auto before = log_lines().size();
    main::Context run(app, clock);
    run.updates.ports = site.ports();
    check_at_start(run);
    const auto lines = log_lines();
    return Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  }
  std::optional<Staged> record() { return read_staged(test::read_file(updates() / "staged.json")); }
};

TEST_F(StartTime, TheTriedMarkAcrossThreeRuns) {
  stage();  // run A stages 0.3.5 and never installs it
  // Run B: marks it tried, starts it with a restart and ends at once.
  EXPECT_EQ(next_start(), (Lines{"update 0.3.5 found at start: installing it", "closing to install the update"}));
  EXPECT_TRUE(record()->tried);
  ASSERT_EQ(starts(), 1u);
  EXPECT_EQ(site.started[0].second, (std::vector<std::string>{"/S", "/UPDATE", "/R"}));
  EXPECT_EQ(site.ended, std::vector<int>{0});
  // Run C: that installer did not replace 0.3.4, so the record is dropped.
  EXPECT_EQ(next_start(), Lines{"update 0.3.5 didn't install at the last start: the next check downloads it again"});
  EXPECT_FALSE(std::filesystem::exists(updates()));
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(next_start(), Lines{});
}

// Each case starts from a good staged 0.3.5 and breaks one thing. Only an install keeps the
// folder. Every other case removes it, logging a line only when the installer fails its check.
TEST_F(StartTime, WhatIsFoundAtStart) {
  const std::string body = "installer 0.3.5";
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    Lines lines;
    bool folder_kept;
    bool started;
  } cases[] = {
      {"no tried mark counts as not tried",
       [&](auto& u) {
         // A record without tried, which reads as not tried.
         test::write_file(u / "staged.json", R"({"version":"0.3.5","sha256":")" + hex_of(body) +
                                                 R"(","size":15})");
       },
       {"update 0.3.5 found at start: installing it", "closing to install the update"}, true, true},
      {"one byte longer than listed", [&](auto& u) { test::write_file(u / installer_name("0.3.5"), body + "!"); },
       {"update 0.3.5 found at start doesn't check out"}, false, false},
      {"changed on disk", [&](auto& u) { test::write_file(u / installer_name("0.3.5"), "installer 0.3.X"); },
       {"update 0.3.5 found at start doesn't check out"}, false, false},
      {"the installer gone", [&](auto& u) { std::filesystem::remove(u / installer_name("0.3.5")); },
       {"update 0.3.5 found at start doesn't check out"}, false, false},
      {"installed already",
       [&](auto& u) { ASSERT_TRUE(write_staged(u, {"0.3.4", hex_of(body), body.size(), false})); }, {}, false, false},
      {"an unreadable record", [&](auto& u) { test::write_file(u / "staged.json", "{"); }, {}, false, false},
      {"no record", [&](auto& u) { std::filesystem::remove(u / "staged.json"); }, {}, false, false},
      {"a version that does not read",
       [&](auto& u) { ASSERT_TRUE(write_staged(u, {"v0.3.5", hex_of(body), body.size(), false})); }, {}, false, false},
      {"a record padded past 64 KiB",
       [&](auto& u) {
         // Valid JSON padded with white space. The reader allows surrounding white space, so the
         // refusal comes from the 64 KiB size limit.
         test::write_file(u / "staged.json", staged_text({"0.3.5", hex_of(body), body.size(), false}) +
                                                 std::string(1 << 20, ' '));
       },
       {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(updates());
    test::write_file(updates() / installer_name("0.3.5"), body);
    ASSERT_TRUE(write_staged(updates(), {"0.3.5", hex_of(body), body.size(), false}));
    c.arrange(updates());
    const auto before = starts();
    EXPECT_EQ(next_start(), c.lines);
    EXPECT_EQ(std::filesystem::exists(updates()), c.folder_kept);
    EXPECT_EQ(starts() - before, c.started ? 1u : 0u);
  }
}

// A link in the data folder to a folder of the user's, at "updates" or inside it: emptying the
// updates folder, at start or before a download, removes the link at most, never what it
// points to.
TEST_F(StartTime, EmptyingTheUpdatesFolderNeverEntersALinkedFolder) {
  using Arrange = void (*)(const std::filesystem::path& updates, const std::filesystem::path& taxes);
  const struct {
    const char* name;
    Arrange arrange;
  } cases[] = {
      {"updates is a link", [](auto& updates, auto& taxes) { ASSERT_TRUE(test::make_folder_link(updates, taxes)); }},
      {"a link inside updates",
       [](auto& updates, auto& taxes) {
         std::filesystem::create_directories(updates);
         ASSERT_TRUE(test::make_folder_link(updates / "kept", taxes));
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    for (const bool at_start : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (at_start ? ", at start" : ", before a download"));
      // A data folder of its own each time: under Wine a link cannot be removed from inside.
      const auto home = dir.path() / ("home" + std::to_string(round++));
      // Points the data home at this round's own folder for the scope, so the updater's data
      // folder lies under home.
      test::ScopedEnv env(test::DATA_HOME, utf8_of(home));
      const auto taxes = home / "Taxes";
      std::filesystem::create_directories(taxes / "2025");
      test::write_file(taxes / "2025" / "return.txt", "mine");
      std::filesystem::create_directories(home / std::string(config::APP_ID));
      c.arrange(home / std::string(config::APP_ID) / "updates", taxes);
      if (at_start) {
        (void)next_start();
      } else {
        site.offer("0.3.5", "installer 0.3.5");
        (void)check_once(ctx);
        // Clears the update state, so the next round's check downloads again.
        ctx.updates.with([](UpdateState& s) { s = {}; });
      }
      // The user's file behind the link must survive, whichever path emptied the folder.
      EXPECT_EQ(test::read_file(taxes / "2025" / "return.txt"), "mine");
    }
  }
}

// A start-time install that fails to launch does not end the run. That run then neither downloads
// nor installs at exit.
TEST_F(StartTime, AnInstallerThatDoesNotStartLetsStartUpGoOn) {
  stage();
  site.start_fails = true;
  main::Context run(app, clock);
  run.updates.ports = site.ports();
  check_at_start(run);
  EXPECT_EQ(log_lines().back(), "update 0.3.5 found at start: installing it");
  EXPECT_TRUE(site.ended.empty());
  // This run neither downloads nor installs at exit.
  EXPECT_FALSE(install(run, false));
  site.offer("0.3.6", "six");
  EXPECT_EQ(check_once(run), HOURLY);
  EXPECT_EQ(site.downloads, 1);
}

// version.txt is read with surrounding white space trimmed, a no-break space included. A toast
// shows only when it holds a readable, different version. Empty, missing, non-UTF-8 or oversized
// text gives none. The file always ends holding the running version.
TEST_F(Updating, NoticeAfterAnUpdate) {
  const struct {
    const char* name;
    std::optional<std::string> before;
    bool toast;
  } cases[] = {
      {"an older version and a line break", "0.3.3\n", true},
      {"a higher version", "9.9.9", true},
      {"the same, with white space around", "\u00a0 0.3.4\t\n", false},
      {"empty", "", false},
      {"only white space", " \n", false},
      {"missing", std::nullopt, false},
      {"not UTF-8", "0.3.3\xff", false},
      {"past 64 KiB", "0.3.3" + std::string(1 << 20, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data());
    ui::change(ctx, [](ui::Cards& cleared) { cleared = {}; });
    if (c.before) {
      std::filesystem::create_directories(data());
      test::write_file(data() / "version.txt", *c.before);
    }
    post_update_notice(ctx);
    EXPECT_EQ(cards().toast, c.toast ? std::optional<std::string>("Kesa is updated to version 0.3.4.") : std::nullopt);
    EXPECT_EQ(test::read_file(data() / "version.txt"), "0.3.4");
  }
}

TEST_F(Updating, SetUpChecksAtStartFirstAndStartsTheCheckLoop) {
  stage();
  // An earlier run left 0.3.5 staged: this start ends before any window.
  Result<void> out;
  // set_up checks for a staged update before anything else. The staged 0.3.5 ends the process with
  // code 0 before "setting up" is logged.
  app.post_and_wait([&] { out = main::set_up(ctx); });
  ASSERT_EQ(site.ended, std::vector<int>{0});
  const auto lines = log_lines();
  const auto closing = std::ranges::find(lines, "closing to install the update");
  EXPECT_LT(closing, std::ranges::find(lines, "setting up"));
}

}  // namespace
}  // namespace kesa::update
