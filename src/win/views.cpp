#include "win/views.h"

#include "frame/frame.h"
#include "main/log.h"
#include "nav/nav.h"
#include "ui/ui.h"

namespace kesa::win {
namespace {

shell::ViewSpec view(main::Context& ctx, std::string_view label, std::string page, bool takes_focus,
                     bool (*navigation)(main::Context&, const std::string&),
                     void (*new_window)(main::Context&, const std::string&),
                     void (*page_load)(main::Context&, shell::PageLoad, const std::string&)) {
  return {
      .label = std::string(label),
      .local_page = std::move(page),
      .background = frame::BACKGROUND,
      .takes_focus = takes_focus,
      .drag_and_drop = false,
      .init_script = std::nullopt,
      .on_navigation = [&ctx, navigation](const std::string& url) { return navigation(ctx, url); },
      .on_new_window = [&ctx, new_window](const std::string& url) { new_window(ctx, url); },
      .on_page_load = [&ctx, page_load](shell::PageLoad load, const std::string& url) { page_load(ctx, load, url); },
  };
}

}  // namespace

bool on_site_navigation(main::Context& ctx, const std::string& url) { return nav::decide_site(ctx, url, false); }

// The answer is not looked at: the view refuses every new window.
void on_site_new_window(main::Context& ctx, const std::string& url) { (void)nav::decide_site(ctx, url, true); }

bool on_bar_navigation(main::Context& ctx, const std::string& url) { return nav::decide_bar(ctx, url); }

void on_bar_new_window(main::Context& /*ctx*/, const std::string& /*url*/) {}

void on_site_page_load(main::Context& ctx, shell::PageLoad load, const std::string& url) {
  if (load == shell::PageLoad::Started) {
    ui::push_site(ctx, ctx.shared.get());
  } else {
    main::log("loaded " + main::one_line(loaded_address(url)));
  }
}

void on_bar_page_load(main::Context& ctx, shell::PageLoad load, const std::string& /*url*/) {
  if (load != shell::PageLoad::Finished) return;
  main::log("bar loaded");
  ui::push_bar(ctx, ctx.bar.get());
}

void on_site_download(main::Context& ctx, const shell::DownloadEnd& end) {
  if (end.no_room) {
    ui::toast(ctx, "Kesa stopped saving " + end.name + ": the disk is almost full.");
    return;
  }
  ui::toast(ctx, end.saved ? "Kesa saved " + end.name + " to Downloads." : "Kesa couldn't save " + end.name + ".");
}

std::string_view loaded_address(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

shell::ViewSpec site_view(main::Context& ctx) {
  auto spec = view(ctx, frame::SITE_VIEW, "index.html", true, on_site_navigation, on_site_new_window,
                   on_site_page_load);
  spec.init_script = ui::overlay_script();
  // The page's scripts must not reach the cards, however they change the built-ins.
  spec.script_world = shell::ScriptWorld::App;
  spec.on_download = [&ctx](const shell::DownloadEnd& end) { on_site_download(ctx, end); };
  spec.on_app_message = [&ctx](const std::string& request) { nav::app_request(ctx, request); };
  spec.on_frame_navigation = [&ctx](const std::string& url, bool user_gesture) {
    return nav::screen_site(ctx, url, user_gesture);
  };
  return spec;
}

shell::ViewSpec bar_view(main::Context& ctx) {
  return view(ctx, frame::BAR_VIEW, "bar.html", false, on_bar_navigation, on_bar_new_window, on_bar_page_load);
}

}  // namespace kesa::win
