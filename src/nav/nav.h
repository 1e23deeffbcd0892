// The navigation policy: which top-level navigations of the two views load, which go to the
// desktop's default programs, and which are commands to the app. Pages reach the app only
// this way (the title bar's window buttons aside).
#pragma once

#include <string>

#include "main/context.h"
#include "nav/rules.h"

namespace kesa::nav {

// The view handlers: answer at once; whatever is to be done runs on a thread of its own.
// decide_site judges a top-level navigation or a new-window request.
bool decide_site(main::Context& ctx, const std::string& url, bool new_window);
// Judges a navigation of the site view before its request, while the engine does not yet say
// whether the main frame or a frame in the page asked for it: refused addresses stop here, and
// so do the caught paths, which then act on nothing (any frame could ask for them; where this
// screen is used the app's commands come through app_request instead); another host's page
// goes on, to be judged by decide_site once it proves top-level.
bool screen_site(main::Context& ctx, const std::string& url, bool user_gesture);
// A request from the app's own overlay script, by a channel pages and frames have no way to: the
// part of a caught path after "/app/" ("signin", "native/update-now"). Anything else does nothing.
void app_request(main::Context& ctx, const std::string& request);
bool decide_bar(main::Context& ctx, const std::string& url);

// Carries out a decision other than a plain load.
void act(main::Context& ctx, const std::string& url, const Decision& decision);
// Hands an http, https or mailto address (as outside_address gives it) to the desktop's default
// program; anything else is dropped. Failures leave no trace.
void open_outside(main::Context& ctx, const std::string& url);

}  // namespace kesa::nav
