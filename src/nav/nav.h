// The navigation policy: which top-level navigations of the two views load, which go to the
// desktop's default programs, and which are commands to the app. Pages reach the app only
// this way (the title bar's window buttons aside).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "main/config.h"
#include "main/context.h"

namespace kesa::nav {

enum class Kind { Allow, External, SignIn, Native, Deny };

struct Decision {
  Kind kind = Kind::Deny;
  std::string action;  // Native only: the rest of the path after /app/native/, verbatim
  friend bool operator==(const Decision&, const Decision&) = default;
};

// A longer URL is refused by the site view whatever it points to.
inline constexpr std::size_t LONGEST_URL = 8192;

// The payment provider's hosted checkout and billing pages may load in the site view.
inline constexpr std::array<std::string_view, 2> PAYMENT_HOSTS{build::PAYMENT_HOST_CHECKOUT,
                                                               build::PAYMENT_HOST_BILLING};

// The apex host of the site origin or the same with "www." in front; the port is not part of it.
bool is_site_host(const url::Url& url);

// The pure rules, for the view handlers, tests and kesa-probe.
Decision judge_site(std::string_view url);
struct BarDecision {
  bool allow = false;
  std::optional<std::string> action;  // a caught /native/<action>
  friend bool operator==(const BarDecision&, const BarDecision&) = default;
};
BarDecision judge_bar(std::string_view url);

// The view handlers: answer at once; whatever is to be done runs on a thread of its own.
bool decide_site(main::Context& ctx, const std::string& url, bool new_window);
bool decide_bar(main::Context& ctx, const std::string& url);

// Carries out a decision other than a plain load.
void act(main::Context& ctx, const std::string& url, const Decision& decision);
// Hands an http, https or mailto address to the desktop's default program; anything else
// is dropped. Failures leave no trace.
void open_outside(main::Context& ctx, const std::string& url);

}  // namespace kesa::nav
