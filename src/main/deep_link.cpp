#include "main/deep_link.h"

#include "base/url.h"
#include "frame/frame.h"
#include "main/config.h"
#include "nav/nav.h"
#include "win/win.h"

namespace kesa::main {

std::optional<std::string> deep_link_target(std::string_view link) {
  const auto u = url::parse(link);
  // The host of a kesa: URL is opaque: the parser keeps its case, so "OPEN" is not "open".
  if (!u || u->scheme() != config::DEEP_LINK_SCHEME || !u->has_host() || u->hostname() != "open") {
    return std::nullopt;
  }
  // The path as parsed, escapes kept; the link's query and fragment are not the site's.
  const std::string& path = u->path();
  if (path.empty() || !path.starts_with('/')) return std::nullopt;
  // "//host" would read as another origin's address; /app/ paths are commands to the app,
  // which a link from outside may not give.
  if (path.starts_with("//") || path.starts_with("/app/") || path.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  const auto address = url::parse(std::string(config::SITE_ORIGIN) + path);
  if (!address || !nav::is_site_host(*address)) return std::nullopt;
  return address->href();
}

void on_deep_link(Context& ctx, const std::vector<std::string>& links) {
  ctx.deep_link_arrived.exchange(true);
  const auto target = links.empty() ? std::nullopt : deep_link_target(links.front());
  if (target) {
    if (auto site = ctx.app.view(frame::SITE_VIEW)) (void)site->navigate(*target);
  }
  win::bring_to_front(ctx);
}

void on_second_instance(Context& ctx, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  win::bring_to_front(ctx);
}

}  // namespace kesa::main
