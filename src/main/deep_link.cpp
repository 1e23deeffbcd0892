#include "main/deep_link.h"

#include "frame/frame.h"
#include "nav/nav.h"
#include "win/win.h"

namespace kesa::main {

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
