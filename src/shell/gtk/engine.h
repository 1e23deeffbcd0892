// The web engine shared by every view: one context with the local scheme, the demo site's
// certificate trusted for the site host only, and the drawing mode for this machine's GPU.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/local_scheme.h"

namespace kesa::shell::gtk {

// The site's cookies with a lifetime, in the data folder's "webkit" folder.
inline constexpr const char* COOKIES_FILE = "cookies.sqlite";

struct Engine {
  GObjectPtr<WebKitWebContext> context;
  // False when the GL renderer is a software one: compositing through it costs several times
  // the CPU of drawing without acceleration, at a lower frame rate.
  bool accelerate = true;
  // The demo site's certificate, trusted for the site host only; none in a release build.
  GObjectPtr<GTlsCertificate> site_certificate;
};

// Needs GTK initialised. Website data lives under the data folder when there is one.
Result<Engine> start_engine(LocalFiles files, const std::optional<std::filesystem::path>& data_folder);

// web_process.cpp: the context, its web processes held to a memory limit.
GObjectPtr<WebKitWebContext> make_web_context(WebKitWebsiteDataManager* data);

// web_process.cpp: what every web process of the context is given before it starts.
void tune_web_processes(WebKitWebContext* context);

// True when GL is missing or drawn by a software rasteriser.
bool software_gl();

// The Windows engine is told not to slow the timers or rendering of hidden, covered and
// background windows; these are WebKit's own switches for that, where it has them. A switch
// this WebKit lacks is skipped.
void keep_pace_in_background(WebKitSettings* settings);

}  // namespace kesa::shell::gtk
