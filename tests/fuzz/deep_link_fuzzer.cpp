// libFuzzer target for the page a kesa:// link opens: besides not crashing, a target is always
// a page of the site's own origin, never under its /app/ commands, and reads back as itself.
#include <cstdint>

#include "main/deep_link_target.h"
#include "nav_invariants.h"

using namespace kesa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto target = main::deep_link_target(text);
  if (!target) return 0;
  const auto u = url::parse(*target);
  if (!u) fuzz::fail("the target does not parse", text);
  if (u->href() != *target) fuzz::fail("the target is not as the parser writes it", text);
  if (u->scheme() != "https" || !nav::is_site_host(*u) || u->host() != url::parse(config::SITE_ORIGIN)->host()) {
    fuzz::fail("the target is not on the site's origin", text);
  }
  // "/app" itself is a page; only what lies under it is a command.
  if (u->pathname().starts_with("/app/")) fuzz::fail("the target lies under /app/", text);
  const auto decision = nav::judge_site(*target);
  if (decision.kind != nav::Kind::Allow && target->size() <= nav::LONGEST_URL) {
    fuzz::fail("the target is not a page the site view loads", text);
  }
  return 0;
}
