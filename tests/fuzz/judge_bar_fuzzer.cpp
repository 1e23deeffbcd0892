// libFuzzer target for the title bar's rule: only about:blank and the app's own bar page load,
// only /native/<lower-case action> of the app's own origin is caught, never both, and the
// serialized address gets the same decision as the text.
#include <algorithm>
#include <cstdint>

#include "nav_invariants.h"

using namespace kesa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nav::BarDecision decision = nav::judge_bar(text);
  if (!decision.allow && !decision.action) return 0;
  if (decision.allow && decision.action) fuzz::fail("both loaded and caught", text);
  const auto u = url::parse(text);
  if (!u) fuzz::fail("an address that does not parse is let through", text);
  const bool own = u->scheme() == config::LOCAL_SCHEME && u->hostname() == config::LOCAL_HOST && !u->has_query();
  if (decision.allow && u->href() != "about:blank" && !(own && u->pathname() == "/bar.html")) {
    fuzz::fail("a page other than the bar's loads", text);
  }
  if (decision.action) {
    const auto& a = *decision.action;
    if (!own || u->pathname() != "/native/" + a || a.empty() ||
        !std::ranges::all_of(a, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; })) {
      fuzz::fail("an action caught off its path", text);
    }
  }
  if (nav::judge_bar(u->href()) != decision) fuzz::fail("the serialized address is judged otherwise", text);
  return 0;
}
