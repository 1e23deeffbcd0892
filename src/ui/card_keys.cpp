/*
 * Gives each overlay request a random key and the run one push key. offered_requests derives, from
 * the cards shown, which requests may be made now. seal hands the overlay only those requests'
 * keys. take accepts a caught request only when its key matches and the cards still offer it, then
 * renews every key through new_page. key_in pulls the key out of a caught address's query.
 */
#include "ui/card_keys.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/encoding.h"
#include "base/random.h"

namespace kesa::ui {
namespace {

constexpr std::string_view REQUESTS[] = {"signin",          "native/signin-cancel", "native/signin-again",
                                         "native/update-now", "native/update-later", "native/update-get"};

std::string fresh_key() {
  auto bytes = random_32();
  // A failed random source gives an empty key, which seal leaves out and take never accepts.
  return bytes ? base64url(*bytes) : std::string();
}

}  // namespace

std::vector<std::string_view> offered_requests(const Cards& cards) {
  std::vector<std::string_view> offered{"signin"};
  if (cards.signin == "starting") {
    offered.push_back("native/signin-cancel");
  } else if (cards.signin == "waiting") {
    offered.insert(offered.end(), {"native/signin-again", "native/signin-cancel"});
  } else if (cards.signin == "offline" || cards.signin == "expired") {
    offered.push_back("native/signin-cancel");
  }
  if (cards.update && !cards.update->busy) {
    offered.insert(offered.end(), {cards.update->manual ? "native/update-get" : "native/update-now", "native/update-later"});
  }
  return offered;
}

std::string key_in(std::string_view url) {
  // Everything from '#' on is dropped first; the first query pair starting with the key field
  // wins, so "?a=1&kesa-key=XY#z" gives "XY".
  url = url.substr(0, url.find('#'));
  const auto query = url.find('?');
  if (query == std::string_view::npos) return "";
  std::string_view rest = url.substr(query + 1);
  const std::string field = std::string(KEY_FIELD) + "=";
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    if (pair.starts_with(field)) return std::string(pair.substr(field.size()));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

CardKeys::CardKeys() : push_key_(fresh_key()) { new_page(); }

void CardKeys::new_page() {
  // insert_or_assign replaces each old key, so a key handed to an earlier page stops matching.
  for (const auto request : REQUESTS) keys_.insert_or_assign(std::string(request), fresh_key());
}

std::string CardKeys::seal(const Cards& cards) const {
  nlohmann::json requests = nlohmann::json::object();
  for (const auto request : offered_requests(cards)) {
    if (auto it = keys_.find(request); it != keys_.end() && !it->second.empty()) requests[std::string(request)] = it->second;
  }
  return nlohmann::json{{"key", push_key_}, {"requests", requests}}.dump();
}

bool CardKeys::take(std::string_view request, std::string_view key, const Cards& cards) {
  const auto it = keys_.find(request);
  if (it == keys_.end() || it->second.empty() || key != it->second) return false;
  const auto offered = offered_requests(cards);
  if (std::ranges::find(offered, request) == offered.end()) return false;
  new_page();
  return true;
}

}  // namespace kesa::ui
