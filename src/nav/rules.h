// The navigation policy's rules as pure functions of the address text, for the views'
// handlers, tests, fuzz targets and kesa-probe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "main/config.h"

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

// A blob address is the site's own page only when it was made by a site page; a data address has
// no origin, so it is never one (the frames of a page may still use both).
Decision judge_site(std::string_view url);

// The app's own pages: its scheme at its host. Only the app navigates to them, never a page.
bool is_local_page(std::string_view url);

// A navigation that sends data (a form's POST, or one a redirect sends on) may go to the site, or
// back to the origin of the page that sends it (a game frame posting to its own host); anywhere
// else the data would reach another host in the site's name. `sender` is the request's Origin.
bool may_send(std::string_view target, std::string_view sender);
struct BarDecision {
  bool allow = false;
  std::optional<std::string> action;  // a caught /native/<action>
  friend bool operator==(const BarDecision&, const BarDecision&) = default;
};
BarDecision judge_bar(std::string_view url);

// The text handed to the desktop for an address: http and https whole; mailto with only its
// recipients (to, cc), subject and body; none for anything else.
std::optional<std::string> outside_address(std::string_view url);

}  // namespace kesa::nav
