// The app's fixed configuration, built into the executable; nothing of it is read at run time.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "build_config.h"
#include "main/profile.h"

namespace kesa::config {

inline constexpr std::string_view PRODUCT_NAME = "Kesa";
// Fixed at build time; 0.3.4 unless a test or a package build asks for another. Defined in a
// generated source of its own, so builds of two versions share every other object.
extern const std::string_view VERSION;
inline constexpr std::string_view DESCRIPTION = "Kesa: every Kesa game in its own window";

// The site: one https origin fixed at build time, no trailing "/".
inline constexpr std::string_view SITE_ORIGIN = build::SITE_ORIGIN;
inline constexpr std::string_view SITE_HOST = build::SITE_HOST;
// The site's host labels reversed, then ".desktop" (kesa.gg gives gg.kesa.desktop).
inline constexpr std::string_view APP_ID = build::APP_ID;

inline constexpr std::string_view DEEP_LINK_SCHEME = "kesa";

// The GTK adapter serves the app's own pages from a URI scheme of its own at this host; the
// http form of the same host is the local page origin's second form there.
inline constexpr std::string_view LOCAL_SCHEME = "kesa-ui";
inline constexpr std::string_view LOCAL_HOST = "localhost";
// The origin of the app's own pages on this system.
inline constexpr std::string_view LOCAL_ORIGIN = PROFILE.local_origin;

// The page-to-app bridge's two addresses, named by the local pages' content security policy.
inline constexpr std::string_view BRIDGE_SCHEME = "kesa-ipc:";
inline constexpr std::string_view BRIDGE_HTTP = "http://ipc.localhost";

// Content security policy of the local pages (the site's own pages are not affected).
std::string content_security_policy();

// The one capability: the title bar's page may call these window commands, nothing else.
struct Capability {
  std::string_view identifier;
  std::string_view description;
  std::string_view view;       // the only view label it applies to
  bool local_origin_only;      // never a remote address
  std::array<std::string_view, 6> permissions;
};

inline constexpr Capability BAR_CAPABILITY{
    "bar",
    "The app's own title bar and its window buttons, nothing else: only the title bar's view, "
    "only the app's own page, never the site",
    "bar",
    true,
    {"minimize", "toggle_maximize", "close", "start_dragging", "is_maximized", "set_drag_areas"},
};

// True when the view's page of the given origin may call the command.
bool may_call(std::string_view view_label, std::string_view page_origin, std::string_view command);

inline constexpr std::array<std::string_view, 6> BUNDLE_ICONS{
    "icons/32x32.png",  "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.png",   "icons/icon.ico",    "icons/icon.icns",
};

}  // namespace kesa::config
