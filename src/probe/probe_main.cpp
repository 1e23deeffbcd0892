// Subcommands for the app core's identity and log.
#include "main/config.h"
#include "main/log.h"
#include "main/profile.h"
#include "nav/nav.h"
#include "probe/probe.h"

namespace kesa::probe {
namespace {

// Ignores its input and reports the built-in identity values, the content security policy and the
// payment hosts as one object.
const Register config_command("config", [](const nlohmann::json&) {
  return nlohmann::json{
      {"site_origin", config::SITE_ORIGIN}, {"app_id", config::APP_ID},
      {"local_origin", config::LOCAL_ORIGIN}, {"csp", config::content_security_policy()},
      {"version", config::VERSION}, {"os", PROFILE.os_name},
      {"payment_hosts", nav::PAYMENT_HOSTS}, {"local_scheme", config::LOCAL_SCHEME},
      {"local_host", config::LOCAL_HOST},
  };
});

// "message" must be present and a string; otherwise at() or get() throws, and main turns that into
// an {"error": ...} line.
const Register log_command("log", [](const nlohmann::json& in) {
  main::log(in.at("message").get<std::string>());
  return nlohmann::json{{"ok", true}};
});

}  // namespace
}  // namespace kesa::probe
