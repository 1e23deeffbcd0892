// libFuzzer target for the site view's rule. Besides not crashing: no http or https page of a
// host other than the site's, the payment provider's (https) or the app's own is ever let in;
// the sign-in and command paths of the site are never pages, while /app/finish is one; and the
// address as the engine spells it (serialized) gets the same decision as the text.
#include <cstdint>

#include "nav_invariants.h"

using namespace kesa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nav::Decision decision = nav::judge_site(text);
  const auto u = url::parse(text);
  if (decision.kind == nav::Kind::Deny) {
    if (u && fuzz::is_web(*u) && nav::is_site_host(*u) && u->pathname() == "/app/finish" && size <= nav::LONGEST_URL) {
      fuzz::fail("/app/finish on the site is refused", text);
    }
    return 0;
  }
  if (size > nav::LONGEST_URL) fuzz::fail("an address past the length limit is not refused", text);
  if (!u) fuzz::fail("an address that does not parse is not refused", text);
  const bool site = fuzz::is_web(*u) && nav::is_site_host(*u);
  const std::string& path = u->pathname();
  switch (decision.kind) {
    case nav::Kind::Allow:
      if (fuzz::is_web(*u)) {
        if (!site && !(u->scheme() == "https" && fuzz::is_payment_host(*u))) fuzz::fail("another host's page loads", text);
        if (site && (fuzz::under(path, "/app/signin") || path.starts_with("/app/native/"))) {
          fuzz::fail("a command path loads as a page", text);
        }
      } else if (u->scheme() == config::LOCAL_SCHEME) {
        if (u->hostname() != config::LOCAL_HOST) fuzz::fail("the local scheme at another host loads", text);
      } else if (u->scheme() != "blob" && u->scheme() != "data" && u->href() != "about:blank") {
        fuzz::fail("a page of another scheme loads", text);
      }
      break;
    case nav::Kind::SignIn:
      if (!site || !fuzz::under(path, "/app/signin")) fuzz::fail("sign-in caught off its path", text);
      break;
    case nav::Kind::Native:
      if (!site || !path.starts_with("/app/native/")) fuzz::fail("a command caught off its path", text);
      if (decision.action != path.substr(std::string_view("/app/native/").size())) fuzz::fail("wrong action", text);
      break;
    case nav::Kind::External:
      if (fuzz::is_web(*u) ? site : u->scheme() != "mailto") fuzz::fail("a wrong address goes outside", text);
      if (fuzz::is_web(*u) && !nav::outside_address(text)) fuzz::fail("another host's page is not handed on", text);
      break;
    case nav::Kind::Deny:
      break;
  }
  if (site && path == "/app/finish" && decision.kind != nav::Kind::Allow) fuzz::fail("/app/finish is not a page", text);
  if (const std::string href = u->href(); href.size() <= nav::LONGEST_URL && nav::judge_site(href) != decision) {
    fuzz::fail("the serialized address is judged otherwise", text);
  }
  if (const auto out = nav::outside_address(text); out && out->starts_with("mailto:")) {
    // Only the four fields a mail program shows before sending.
    const auto q = out->find('?');
    std::string_view fields = q == std::string::npos ? std::string_view() : std::string_view(*out).substr(q + 1);
    while (!fields.empty()) {
      const auto amp = fields.find('&');
      const auto name = fields.substr(0, fields.substr(0, amp).find('='));
      if (name != "to" && name != "cc" && name != "subject" && name != "body") fuzz::fail("a mail header is handed on", text);
      if (amp == std::string_view::npos) break;
      fields.remove_prefix(amp + 1);
    }
  }
  return 0;
}
