#include "main/set_up.h"

#include <optional>

#include "base/panic.h"
#include "base/thread.h"
#include "base/url.h"
#include "frame/frame.h"
#include "main/config.h"
#include "main/deep_link.h"
#include "main/log.h"
#include "win/win.h"

namespace kesa::main {

namespace {

std::optional<url::Url> site_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme() != "https" || parsed->hostname().empty()) return std::nullopt;
  return parsed;
}

}  // namespace

bool is_site_url(std::string_view url) { return site_url(url).has_value(); }

std::string start_address() {
  const std::string address = std::string(config::SITE_ORIGIN) + "/";
  const auto parsed = site_url(address);
  check(parsed.has_value(), "site url is not an https address with a host: " + address);
  return parsed->href();
}

Result<void> set_up(Context& ctx) {
  // A launch link that names a site page is the first page; any other link starts at "/".
  const auto launch = ctx.app.launch_deep_link();
  auto start = launch ? deep_link_target(*launch).value_or(start_address()) : start_address();
  log("setting up");
  auto window = frame::make_window(ctx);
  if (!window) return std::unexpected(window.error());
  ctx.tasks.spawn([&ctx, window = *window, start = std::move(start)] { win::load_site(ctx, window, start); });
  log("window open");
  ctx.app.on_deep_link([&ctx](const std::vector<std::string>& links) { on_deep_link(ctx, links); });
  return ok();
}

void on_run_event(Context& /*ctx*/, shell::RunEvent /*event*/) {
  // Nothing yet: the exit event is where a staged update will go to its installer.
}

}  // namespace kesa::main
