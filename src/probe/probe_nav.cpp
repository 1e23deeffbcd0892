// Subcommands for the navigation policy's pure decisions.
#include "nav/nav.h"
#include "probe/probe.h"

namespace kesa::probe {
namespace {

const char* kind_name(nav::Kind kind) {
  switch (kind) {
    case nav::Kind::Allow: return "Allow";
    case nav::Kind::External: return "External";
    case nav::Kind::SignIn: return "SignIn";
    case nav::Kind::Native: return "Native";
    case nav::Kind::Deny: return "Deny";
  }
  return "";
}

// A new-window request never loads in the view; only the decision differs in what follows.
const Register site_command("nav-site", [](const nlohmann::json& in) {
  const auto decision = nav::judge_site(in.at("url").get<std::string>());
  nlohmann::json out{{"decision", kind_name(decision.kind)}};
  if (decision.kind == nav::Kind::Native) out["action"] = decision.action;
  return out;
});

const Register bar_command("nav-bar", [](const nlohmann::json& in) {
  const auto decision = nav::judge_bar(in.at("url").get<std::string>());
  return nlohmann::json{{"allow", decision.allow},
                        {"action", decision.action ? nlohmann::json(*decision.action) : nlohmann::json(nullptr)}};
});

}  // namespace
}  // namespace kesa::probe
