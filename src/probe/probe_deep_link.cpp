// Subcommand for the site address a kesa: link opens.
#include "main/deep_link.h"
#include "probe/probe.h"

namespace kesa::probe {
namespace {

// {"link": "kesa://open/games"} or {"link": null} -> {"target": "<address>"} or {"target": null}.
const Register deep_link_command("deep-link", [](const nlohmann::json& in) {
  // A missing link, or one that is not text, is no link.
  const auto link = in.find("link");
  std::optional<std::string> target;
  if (link != in.end() && link->is_string()) target = main::deep_link_target(link->get<std::string>());
  return nlohmann::json{{"target", target ? nlohmann::json(*target) : nlohmann::json(nullptr)}};
});

}  // namespace
}  // namespace kesa::probe
