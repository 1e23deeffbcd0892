// Where the engine gives the card overlay no script world of its own (WebView2), the overlay
// runs among the page's own scripts and asks the app for things by navigating, which the page
// can watch. So each request the cards now offer gets a key of its own, made new for every page
// and after every request taken, and pushed with the cards in a call only the app can make: the
// overlay takes a push only with the run's push key, which is in the overlay's own closure and
// in the app's pushes, never anywhere a page script can read it. A page that watches a press
// learns the key of that one request, which the same press spends.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/state.h"

namespace kesa::ui {

// The query field of a caught address that carries the request's key.
inline constexpr std::string_view KEY_FIELD = "kesa-key";

// The requests the cards now shown offer, in the overlay's own words ("signin",
// "native/update-now"); "signin" always, for the site's own sign-in links.
std::vector<std::string_view> offered_requests(const Cards& cards);

// The key a caught address carries, or empty.
std::string key_in(std::string_view url);

// Main thread only.
class CardKeys {
 public:
  // From the system's random source; when it fails there are no keys and nothing is taken.
  CardKeys();
  const std::string& push_key() const { return push_key_; }
  // A new document in the site view: no key given before counts any more.
  void new_page();
  // The overlay's second argument to set: {"key": push key, "requests": {request: key}} for the
  // requests the cards offer.
  std::string seal(const Cards& cards) const;
  // True once for the key of a request the cards offer; every key is new after that.
  bool take(std::string_view request, std::string_view key, const Cards& cards);

 private:
  std::string push_key_;
  std::map<std::string, std::string, std::less<>> keys_;
};

}  // namespace kesa::ui
