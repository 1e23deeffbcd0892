// Files of the app's that break (a power cut, a full disk, a mistake): the app starts as usual,
// keeps the broken file aside, and goes on saving.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <random>
#include <sstream>

#include "e2e.h"
#include "main/config.h"

namespace kesa::e2e {
namespace {

// Files in `folder` whose names start with `prefix`.
std::vector<std::filesystem::path> named(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  }
  return out;
}

// A page of the site that signs in as the app's own flow does, without the browser: it registers
// a challenge, waits for the test to complete it, claims the ticket and redeems it.
constexpr const char* SIGN_IN_PAGE = R"html(<!doctype html><meta charset=utf-8><script>
(async () => {
  const b64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)))
      .replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  const post = (path, body) => fetch(path, { method: 'POST', headers: { 'content-type': 'application/json' },
                                             body: JSON.stringify(body) }).then((r) => r.json());
  const secret = b64(crypto.getRandomValues(new Uint8Array(32)));
  const code = b64(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(secret)));
  await post('/api/app/start', { code });
  for (;;) {
    const answer = await post('/api/app/claim', { secret });
    if (answer.status === 'ready') { location.replace('/app/finish?t=' + answer.ticket + '&to=/signed-in'); return; }
    await new Promise((done) => setTimeout(done, 100));
  }
})();
</script>)html";

// Signs in on a start of the app with `folder`'s data; ends it in order once the site has set
// its cookie (and `then` has run).
void sign_in(const std::filesystem::path& folder, const std::string& name, const std::function<void(App&)>& check = {},
             const std::function<void(App&)>& then = {}) {
  site().serve("/sign-in-by-page", SIGN_IN_PAGE, "text/html; charset=utf-8");
  const auto since = site().requests().size();
  App app(App::Options{.name = name, .args = {"kesa://open/sign-in-by-page"}, .folder = folder});
  app.wait_ready();
  if (check) check(app);
  ASSERT_TRUE(site().wait_for_request("/api/app/start", 15s, since));
  site().signin("complete");
  ASSERT_TRUE(site().wait_for_request("/signed-in", 15s, since));
  // The redirect's cookie is the network process's to store; the next page load comes after it.
  ASSERT_TRUE(app.wait_log("loaded " + origin() + "/signed-in"));
  if (then) then(app);
}

// Whether the first page of a new start sends the sign-in cookie.
bool signed_in_after_restart(const std::filesystem::path& folder, const std::string& name) {
  const auto since = site().requests().size();
  App app(App::Options{.name = name, .folder = folder});
  app.wait_ready();
  const auto home = site().wait_for_request("/", 15s, since);
  return home && (*home)["headers"].value("cookie", "").find("kesa_session=") != std::string::npos;
}

TEST(Stores, ADamagedCookieStoreIsSetAsideAndTheNextSignInIsKept) {
  site().reset();
  const auto first = shell_test::fresh_folder("cookies-first");
  sign_in(first, "cookies-first");
  const auto store = first / "share" / std::string(config::APP_ID) / "webkit" / "cookies.sqlite";
  ASSERT_TRUE(std::filesystem::exists(store));
  ASSERT_TRUE(signed_in_after_restart(first, "cookies-first-again"));
  const auto size = std::filesystem::file_size(store);
  ASSERT_GT(size, 4096u);

  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"half", [&](const std::filesystem::path& f) { std::filesystem::resize_file(f, size / 2); }},
      {"zeroed", [](const std::filesystem::path& f) {
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         const std::string zeros(4096, '\0');
         out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
       }},
      {"random", [&](const std::filesystem::path& f) {
         std::mt19937 random(7);
         std::string bytes(size, '\0');
         for (auto& b : bytes) b = static_cast<char>(random());
         std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = shell_test::fresh_folder(std::string("cookies-") + c.name);
    std::filesystem::copy(first, folder, std::filesystem::copy_options::recursive);
    const auto broken = folder / "share" / std::string(config::APP_ID) / "webkit" / "cookies.sqlite";
    c.damage(broken);
    sign_in(folder, std::string("cookies-") + c.name, [&](App& app) {
      const auto log = app.log();
      EXPECT_EQ(std::ranges::count_if(log, [](const std::string& l) { return l.starts_with("cookies.sqlite "); }), 1);
      EXPECT_TRUE(app.wait_log("cookies.sqlite is damaged (", 1s));
    });
    EXPECT_EQ(named(broken.parent_path(), "cookies.sqlite.damaged-").size(), 1u) << "kept aside";
    EXPECT_TRUE(signed_in_after_restart(folder, std::string("cookies-") + c.name + "-again"));
  }
}

// Another process that holds the store locked for a while at start (a backup, a second copy of
// the engine) makes it busy, not damaged: it stays where it is, and so does the sign-in.
TEST(Stores, ABusyCookieStoreIsLeftAsItIs) {
  site().reset();
  const auto folder = shell_test::fresh_folder("cookies-busy");
  sign_in(folder, "cookies-busy-first");
  const auto store = folder / "share" / std::string(config::APP_ID) / "webkit" / "cookies.sqlite";
  ASSERT_TRUE(std::filesystem::exists(store));
  {
    // Holds the store's lock until its input ends.
    shell_test::Child locker(shell_test::Child::Options{
        .argv = {"/usr/bin/python3", "-c",
                 "import json, sqlite3, sys\n"
                 "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                 "db.execute('PRAGMA locking_mode=EXCLUSIVE')\n"
                 "db.execute('BEGIN EXCLUSIVE')\n"
                 "print(json.dumps({'locked': True}), flush=True)\n"
                 "sys.stdin.read()\n",
                 store.string()},
        .log = folder / "locker.log"});
    ASSERT_TRUE(locker.wait([](const nlohmann::json& line) { return line.is_object() && line.value("locked", false); }));
    App app(App::Options{.name = "cookies-busy", .folder = folder});
    EXPECT_TRUE(app.wait_log("cookies.sqlite is busy ("));
    locker.close_input();
    EXPECT_EQ(locker.wait_exit(), 0);
    app.wait_ready();
  }
  EXPECT_TRUE(std::filesystem::exists(store));
  EXPECT_TRUE(named(store.parent_path(), "cookies.sqlite.damaged-").empty()) << "set aside";
  EXPECT_TRUE(signed_in_after_restart(folder, "cookies-busy-again"));
}

TEST(Stores, AHugeOrFolderWindowStateIsSetAsideAndThePlaceIsSavedAgain) {
  site().reset();
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* line;
  } cases[] = {
      {"huge", [](const std::filesystem::path& f) {
         std::ofstream(f) << "{";
         std::filesystem::resize_file(f, 100u << 20);
       }, "window-state.json is too large"},
      {"folder", [](const std::filesystem::path& f) { std::filesystem::create_directories(f / "inside"); },
       "window-state.json is not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = shell_test::fresh_folder(std::string("state-") + c.name);
    const auto file = folder / "share" / std::string(config::APP_ID) / "window-state.json";
    std::filesystem::create_directories(file.parent_path());
    c.make(file);
    App app(App::Options{.name = c.name, .folder = folder});
    EXPECT_FALSE(app.window(5s).empty()) << "the window is late";
    app.wait_ready();
    EXPECT_TRUE(app.wait_log(c.line, 1s));
    EXPECT_EQ(named(file.parent_path(), "window-state.json.damaged-").size(), 1u);
    ASSERT_TRUE(until([&] { return std::filesystem::is_regular_file(file); }, 5s)) << "the place is not saved";
    std::ifstream in(file);
    EXPECT_TRUE(nlohmann::json::parse(in, nullptr, false).contains("width"));
  }
}

TEST(Stores, AfterAKillThePlaceTheWindowWasMovedToComesBack) {
  site().reset();
  const auto folder = shell_test::fresh_folder("killed-place");
  Rect moved;
  {
    App app(App::Options{.name = "killed-place", .folder = folder});
    const auto window = app.ready_in_front();
    // Away from the centre, where a start without a kept place would put it.
    const auto centred = client_area(window);
    run("xdotool windowmove --sync " + window + " 40 30");
    ASSERT_TRUE(until([&] { return client_area(window).x < centred.x - 60; }));
    ASSERT_TRUE(until([&] {
      std::ifstream in(app.window_state_file());
      const auto state = nlohmann::json::parse(in, nullptr, false);
      return state.is_object() && state.value("x", 1000) < 100 && state.value("y", 1000) < 100;
    }, 3s)) << "the new place was not saved";
    moved = client_area(window);
    ::kill(app.pid(), SIGKILL);
    ASSERT_TRUE(app.wait_exit(5s));
  }
  App again(App::Options{.name = "killed-place-again", .folder = folder});
  const auto window = again.window();
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(until([&] {
    const auto r = client_area(window);
    return std::abs(r.x - moved.x) <= 2 && std::abs(r.y - moved.y) <= 2;
  }, 5s)) << "moved to " << moved.x << "," << moved.y;
}

// The app's network process, found by its name among its children; 0 when there is none.
pid_t network_process(pid_t app) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == app && state != 'Z' && text.substr(open + 1, close - open - 1).starts_with("WebKitNetwork")) {
      return std::stoi(name);
    }
  }
  return 0;
}

TEST(Stores, AfterTheNetworkProcessEndsTheSiteIsTrustedAgainAndTheSignInCookieIsStillSent) {
  site().reset();
  sign_in(shell_test::fresh_folder("network"), "network", {}, [](App& app) {
    const pid_t network = network_process(app.pid());
    ASSERT_NE(network, 0);
    ASSERT_EQ(::kill(network, SIGKILL), 0);
    ASSERT_TRUE(until([&] { return network_process(app.pid()) != network; }));
    const auto since = site().requests().size();
    EXPECT_EQ(app.start_later({"kesa://open/games"}), 0);
    EXPECT_TRUE(app.wait_log("loaded " + origin() + "/games", 15s));
    const auto games = site().wait_for_request("/games", 5s, since);
    ASSERT_TRUE(games);
    EXPECT_NE((*games)["headers"].value("cookie", "").find("kesa_session="), std::string::npos);
  });
}

}  // namespace
}  // namespace kesa::e2e
