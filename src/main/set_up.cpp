#include "main/set_up.h"

#include "base/panic.h"
#include "base/thread.h"
#include "base/url.h"
#include "frame/frame.h"
#include "main/config.h"
#include "main/log.h"
#include "win/win.h"

namespace kesa::main {

bool is_site_url(std::string_view url) {
  auto parsed = url::parse(url);
  return parsed && parsed->scheme() == "https" && !parsed->hostname().empty();
}

std::string start_address() {
  const std::string address = std::string(config::SITE_ORIGIN) + "/";
  check(is_site_url(address), "site url is not an https address with a host: " + address);
  return url::parse(address)->href();
}

Result<void> set_up(Context& ctx) {
  auto start = start_address();
  log("setting up");
  auto window = frame::make_window(ctx);
  if (!window) return std::unexpected(window.error());
  ctx.tasks.spawn([&ctx, window = *window, start = std::move(start)] { win::load_site(ctx, window, start); });
  log("window open");
  return ok();
}

void on_run_event(Context& /*ctx*/, shell::RunEvent /*event*/) {
  // Nothing yet: the exit event is where a staged update will go to its installer.
}

}  // namespace kesa::main
