/*
 * Table tests for the pure decisions of the webview2 layer and for its COM helpers. They cover
 * what follows a process failure or a failed view creation, which failed navigations still put a
 * page on screen, when a pinned certificate is trusted and how local bundle pages are served. They
 * also check how the failure text, the background colour and the environment options are built.
 * The Com tests check that a handler made from a lambda keeps its captures alive through COM
 * reference counting and turns exceptions into a failed HRESULT.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "main/config.h"
#include "shell/win32/webview2/failures.h"
#include "shell/win32/webview2/local_pages.h"
#include "shell/win32/webview2/options.h"
#include "win/win.h"

namespace kesa::shell::win32::webview2 {
namespace {

const std::string LOCAL = std::string(config::LOCAL_ORIGIN);
const std::string SITE = std::string(config::SITE_ORIGIN);

TEST(ProcessFailed, EachKindHasItsAction) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
    AfterProcessFailed what;
    ProcessEnd why;
  };
  // A browser process exit calls for MakeAgain. A render process exit or hang ends the page with a
  // reason, where an outside termination counts as Crashed and running out of memory as
  // MemoryLimit. Frame, GPU and utility process exits call for nothing.
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, std::nullopt, AfterProcessFailed::MakeAgain, {}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, std::nullopt, AfterProcessFailed::ProcessEnded,
       ProcessEnd::Crashed},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
       AfterProcessFailed::ProcessEnded, ProcessEnd::Crashed},
      // killed from outside is no end the app chose: the page is loaded again as after a crash
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED,
       AfterProcessFailed::ProcessEnded, ProcessEnd::Crashed},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY,
       AfterProcessFailed::ProcessEnded, ProcessEnd::MemoryLimit},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE,
       AfterProcessFailed::ProcessEnded, ProcessEnd::Unresponsive},
      // an iframe's or a helper's process: the page itself goes on
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
       AfterProcessFailed::Nothing, {}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, std::nullopt, AfterProcessFailed::Nothing, {}},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, std::nullopt, AfterProcessFailed::Nothing, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const auto step = after_process_failed(c.kind, c.reason);
    EXPECT_EQ(step.what, c.what);
    // The why field is compared only for ProcessEnded, so the {} in the other rows is never
    // checked.
    if (c.what == AfterProcessFailed::ProcessEnded) {
      EXPECT_EQ(step.why, c.why);
    }
  }
}

// Only an HTTP answer puts a page on screen though the runtime calls it unsuccessful; a
// download's aborted navigation (no answer) does not.
TEST(FailedNavigation, AnHttpAnswerIsAPageShown) {
  // A page counts as answered when the navigation succeeded or any HTTP status came back, even 200
  // on an unsuccessful navigation. No success with status 0 means no page.
  EXPECT_TRUE(page_answered(true, 0));
  EXPECT_TRUE(page_answered(false, 404));
  EXPECT_TRUE(page_answered(false, 200));  // window.stop() after the answer
  EXPECT_FALSE(page_answered(false, 0));
}

TEST(Certificates, OnlyTheDemoCertificateOnTheSiteHost) {
  const std::string pinned = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string uri, pem, pinned;
    bool trusted;
  };
  // The PEM match ignores CRLF line endings and a missing final newline, as the second row shows.
  // A different body, another host, the www host or an empty pin all give false.
  const Case cases[] = {
      {SITE + "/games/x", pinned, pinned, true},
      {SITE + "/", "-----BEGIN CERTIFICATE-----\r\nAAAA\r\n-----END CERTIFICATE-----", pinned, true},
      {SITE + "/", "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n", pinned, false},
      {"https://other.example/", pinned, pinned, false},
      {"https://www." + std::string(config::SITE_HOST) + "/", pinned, pinned, false},
      // a release build pins nothing
      {SITE + "/", pinned, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.pem);
    EXPECT_EQ(trusted_demo_certificate(c.uri, c.pem, c.pinned), c.trusted);
  }
}

TEST(ProcessFailed, AFrameCrashReloadsOnlyForTheSitesOwnFrames) {
  struct Case {
    std::vector<FailedFrame> frames;
    std::string shown;
    bool reloads;
  };
  // A frame crash reloads only when at least one named frame is on the site and the shown page is
  // on the site. No named frames, or a shown local page, means no reload.
  const Case cases[] = {
      {{{SITE + "/embed/1"}}, SITE + "/games/1", true},                            // the site's own frame
      {{{"https://ads.example/slot"}, {SITE + "/embed/1"}}, SITE + "/games/1", true},
      {{{"https://ads.example/slot"}}, SITE + "/games/1", false},                  // another host's frame
      {{}, SITE + "/games/1", false},                                              // nothing named
      {{{SITE + "/embed/1"}}, std::string(config::LOCAL_ORIGIN) + "/offline.html", false},  // not on the site
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(frame_crash_reloads(c.frames, c.shown), c.reloads);
  }
}

TEST(LocalPages, OnlyBundleFilesByExactName) {
  // The bundle lookup returns an empty view for any file it lacks, which local_response answers
  // with a 404 and an empty body.
  const LocalFiles files = [](std::string_view path) -> std::string_view {
    if (path == "bar.html") return "<p>bar</p>";
    if (path == "index.html") return "<p>first</p>";
    if (path == "bar.js") return "x()";
    return {};
  };
  struct Case {
    std::string address;
    int status;
    std::string_view body;
  };
  // The query and fragment are dropped before the lookup, and "/" serves index.html. Sub-folders,
  // encoded or backslash parent steps, and origins that only begin like the local one or add a
  // port are not served.
  const Case cases[] = {
      {LOCAL + "/bar.html", 200, "<p>bar</p>"},
      {LOCAL + "/bar.html?x=1#top", 200, "<p>bar</p>"},
      {LOCAL + "/", 200, "<p>first</p>"},
      {LOCAL + "/missing.html", 404, ""},
      {LOCAL + "/sub/bar.html", 404, ""},
      {LOCAL + "/%2e%2e/bar.html", 404, ""},
      {LOCAL + "/..\\bar.html", 404, ""},
      // another origin that only begins like it
      {LOCAL + ".evil.example/bar.html", 404, ""},
      {LOCAL + ":8443/bar.html", 404, ""},
      {SITE + "/bar.html", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto answer = local_response(c.address, files);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // Served pages carry a UTF-8 HTML content type and the content security policy from config, and
  // a .js file gets a JavaScript content type.
  const auto page = local_response(LOCAL + "/bar.html", files);
  EXPECT_NE(page.headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(page.headers.find("Content-Security-Policy: " + config::content_security_policy()), std::string::npos);
  EXPECT_NE(local_response(LOCAL + "/bar.js", files).headers.find("Content-Type: text/javascript"), std::string::npos);
}

TEST(Com, HandlerLivesAsLongAsItsReferencesAndAnswersOnlyItsInterface) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  HRESULT seen = S_OK;
  // The lambda owns token, so alive tracks the handler's lifetime. Invoke passes the HRESULT on to
  // the lambda and itself returns S_OK.
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [token = std::move(token), &seen](HRESULT result, ICoreWebView2Environment*) { seen = result; });
  EXPECT_EQ(done->Invoke(E_FAIL, nullptr), S_OK);
  EXPECT_EQ(seen, E_FAIL);

  ComPtr<IUnknown> unknown;
  // QueryInterface succeeds for IUnknown, while an unrelated interface gives E_NOINTERFACE and
  // leaves the out pointer null.
  EXPECT_EQ(done.As(&unknown), S_OK);
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> other;
  EXPECT_EQ(done.As(&other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // The IUnknown reference keeps the handler, and with it token, alive after done is reset, and
  // releasing it drops the last reference.
  done.Reset();
  EXPECT_FALSE(alive.expired());  // still held through IUnknown
  unknown.Reset();
  EXPECT_TRUE(alive.expired());
}

TEST(Com, AnExceptionInAHandlerStopsAtTheRuntimesCallAsAFailure) {
  const std::function<void()> throws[] = {
      [] { throw std::runtime_error("no room"); },
      [] { throw 7; },
  };
  for (const auto& body : throws) {
    auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&body](HRESULT, ICoreWebView2Environment*) { body(); });
    // A std exception and a thrown int alike are caught inside Invoke and reported as E_UNEXPECTED
    // instead of escaping the call.
    EXPECT_EQ(done->Invoke(S_OK, nullptr), E_UNEXPECTED);
  }
}

TEST(MakeFailed, OneMoreTryThenTheStripOrAFailedStart) {
  struct Case {
    int failures;
    bool site_never_shown;
    AfterMakeFailed after;
  };
  // One failure tries again either way. From the second failure on, a site view never shown means
  // the app could not start, and otherwise the window shows its strip.
  const Case cases[] = {
      {1, true, AfterMakeFailed::TryAgain},
      {1, false, AfterMakeFailed::TryAgain},
      // the site's view at start: no window is left without a page
      {2, true, AfterMakeFailed::CouldNotStart},
      // the title bar, or a view made again later: the window's own strip
      {2, false, AfterMakeFailed::Strip},
      {3, false, AfterMakeFailed::Strip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + (c.site_never_shown ? " at start" : ""));
    EXPECT_EQ(after_make_failed(c.failures, c.site_never_shown), c.after);
  }
}

TEST(MakeFailed, TheLogNamesAHeldDataFolder) {
  // The text is the HRESULT as 0x followed by eight hex digits, with a reason added only for the
  // two codes about the data folder.
  EXPECT_EQ(make_failure_text(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)),
            "0x8007139f, its data folder is held by another process (a copy of Kesa started as another user or "
            "elevated, or an update's installer still running)");
  EXPECT_EQ(make_failure_text(E_ACCESSDENIED), "0x80070005, its data folder can't be written");
  EXPECT_EQ(make_failure_text(E_FAIL), "0x80004005");
}

TEST(Background, TheRuntimesVariableTakesAlphaFirst) {
  // The value is ARGB hex with alpha first, so {0x0B, 0x0C, 0x0F, 0xFF} gives "FF0B0C0F".
  EXPECT_EQ(background_colour_value({0x0B, 0x0C, 0x0F, 0xFF}), "FF0B0C0F");
  EXPECT_EQ(background_colour_value({0xFF, 0xA0, 0x01, 0x00}), "00FFA001");
}

TEST(Com, OptionsCarryTheBrowserArgumentsExactly) {
  const auto options = environment_options(kesa::win32::to_utf16(win::BROWSER_ARGUMENTS));
  LPWSTR text = nullptr;
  // The arguments read back from the options equal BROWSER_ARGUMENTS after the round trip through
  // UTF-16, and a target browser version is always set.
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take_string(text), win::BROWSER_ARGUMENTS);
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
  EXPECT_FALSE(take_string(text).empty());
}

}  // namespace
}  // namespace kesa::shell::win32::webview2
