// The update rules from scripts: which release a list offers, what a staged record holds, how
// a version reads.
#include "probe/probe.h"
#include "update/update.h"

namespace kesa::probe {
namespace {

// {"doc": <any JSON>}
const Register release_command("release", [](const nlohmann::json& in) -> nlohmann::json {
  const auto r = update::read_release(in.at("doc"));
  if (!r) return {{"release", nullptr}};
  return {{"release",
           {{"version", r->version}, {"url", r->url}, {"sha256", r->sha256}, {"size", r->size}, {"notes", r->notes}}}};
});

// {"text": "..."}
const Register staged_command("staged", [](const nlohmann::json& in) -> nlohmann::json {
  const auto s = update::read_staged(in.at("text").get<std::string>());
  if (!s) return {{"staged", nullptr}};
  return {{"staged", {{"version", s->version}, {"sha256", s->sha256}, {"size", s->size}, {"tried", s->tried}}}};
});

// {"text": "..."}
const Register version_command("version", [](const nlohmann::json& in) -> nlohmann::json {
  const std::string text = in.at("text").get<std::string>();
  const auto v = update::parse_version(text);
  return {{"version", v ? nlohmann::json(*v) : nlohmann::json(nullptr)}, {"is_newer", update::is_newer(text)}};
});

}  // namespace
}  // namespace kesa::probe
