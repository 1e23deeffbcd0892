/*
 * Keeps the deep link of one run behind mu_. The constructor takes it from the launch arguments;
 * take() replaces it when a later command line carries one and passes it on to the handler set by
 * on_link().
 */
#include "shell/deep_link_intake.h"

#include "shell/shell.h"

namespace kesa::shell {

DeepLinkIntake::DeepLinkIntake(std::vector<std::string> schemes, const std::vector<std::string>& launch_args)
    : schemes_(std::move(schemes)), held_(recognise_deep_link(launch_args, schemes_)) {}

std::optional<std::string> DeepLinkIntake::held() {
  std::lock_guard lock(mu_);
  return held_;
}

void DeepLinkIntake::on_link(std::function<void(const std::vector<std::string>& links)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void DeepLinkIntake::take(const std::vector<std::string>& args) {
  auto link = recognise_deep_link(args, schemes_);
  if (!link) return;
  std::function<void(const std::vector<std::string>&)> handler;
  {
    std::lock_guard lock(mu_);
    held_ = link;
    handler = handler_;
  }
  // A link that arrives before on_link() is only held; no handler is ever told of it afterwards.
  if (handler) handler({*link});
}

}  // namespace kesa::shell
