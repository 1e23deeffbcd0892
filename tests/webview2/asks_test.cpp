/*
 * Table tests for two decisions about webview2 requests. permission_answer maps a permission kind,
 * and whether a frame asked, to AskApp, Allow or Deny. from_top_page decides whether a request to
 * the site comes from the page shown at the top of the view.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/config.h"
#include "shell/win32/webview2/asks.h"

namespace kesa::shell::win32::webview2 {
namespace {

const std::string SITE = std::string(config::SITE_ORIGIN);

TEST(Permissions, AnsweredAsTheLinuxBuildAnswersThem) {
  struct Case {
    COREWEBVIEW2_PERMISSION_KIND kind;
    bool from_frame;
    PermissionAnswer answer;
  };
  // Only notifications from the top page reach the app. Autoplay is allowed from anywhere, and
  // every other kind listed here, the unknown one included, is denied.
  const Case cases[] = {
      {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, false, PermissionAnswer::AskApp},
      // a frame is never asked about, whatever its origin
      {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, true, PermissionAnswer::Deny},
      {COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY, false, PermissionAnswer::Allow},
      {COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY, true, PermissionAnswer::Allow},
      {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, false, PermissionAnswer::Deny},
      {COREWEBVIEW2_PERMISSION_KIND_CAMERA, false, PermissionAnswer::Deny},
      {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, false, PermissionAnswer::Deny},
      {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, false, PermissionAnswer::Deny},
      {COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, false, PermissionAnswer::Deny},
      {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, false, PermissionAnswer::Deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permission_answer(c.kind, c.from_frame), c.answer) << c.kind << " from a frame " << c.from_frame;
  }
}

TEST(AppRequests, OnlyTheTopPageOfTheSiteAsks) {
  const std::string ask = SITE + "/app/native/update-later?kesa-key=k";
  struct Case {
    std::string address, referrer, top;
    bool taken;
  };
  // A request is taken only when its referrer equals the top address with the fragment dropped.
  // The address itself is checked too: the last row has a matching referrer and top, yet gives
  // false.
  const Case cases[] = {
      {ask, SITE + "/games/1", SITE + "/games/1", true},
      {ask, SITE + "/games/1", SITE + "/games/1#board", true},  // a referrer never has the fragment
      {ask, "https://ads.example/frame", SITE + "/games/1", false},  // a frame of another origin
      {ask, SITE + "/games/2", SITE + "/games/1", false},  // a frame of the site's own
      {ask, "", SITE + "/games/1", false},
      // the view shows a page of another host, or the app's own page
      {ask, "https://other.example/", "https://other.example/", false},
      {ask, std::string(config::LOCAL_ORIGIN) + "/offline.html", std::string(config::LOCAL_ORIGIN) + "/offline.html", false},
      {SITE + "/api/app/start", SITE + "/games/1", SITE + "/games/1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_top_page(c.address, c.referrer, c.top), c.taken) << c.referrer << " on " << c.top;
  }
}

}  // namespace
}  // namespace kesa::shell::win32::webview2
