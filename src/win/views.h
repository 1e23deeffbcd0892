// The two views: what each is made with, and every handler they are given. Navigation and
// new-window requests of both views go to the navigation policy through the four
// on_*_navigation / on_*_new_window functions below and nowhere else.
#pragma once

#include <string>
#include <string_view>

#include "main/context.h"
#include "shell/shell.h"
#include "win/recovery.h"

namespace kesa::win {

// True loads the navigation, false cancels it.
bool on_site_navigation(main::Context& ctx, const std::string& url);
// The site view never opens a window; this only hears of the request.
void on_site_new_window(main::Context& ctx, const std::string& url);
bool on_bar_navigation(main::Context& ctx, const std::string& url);
void on_bar_new_window(main::Context& ctx, const std::string& url);

// A page start gets the cards at once; a finished page is logged.
void on_site_page_load(main::Context& ctx, shell::PageLoad load, const std::string& url);
// A loaded title bar gets its state, changed or not.
void on_bar_page_load(main::Context& ctx, shell::PageLoad load, const std::string& url);

// A view's web process ended: it loads its page again, or past the limit the site view shows
// the "stopped" page and the title bar gives way to the shell's strip. One log line each.
void on_process_ended(main::Context& ctx, ViewRole role, RecoveryHistory& history, shell::ProcessEnd why,
                      const std::string& shown);

// A file the site downloaded: the toast says where it went, or that it could not be saved.
void on_site_download(main::Context& ctx, const shell::DownloadEnd& end);

// The page address as the log shows it: cut before its first "?" or "#".
std::string_view loaded_address(std::string_view url);

shell::ViewSpec site_view(main::Context& ctx);
shell::ViewSpec bar_view(main::Context& ctx);

}  // namespace kesa::win
