/*
 * Decides whether the site's page may show desktop notifications, and shapes notification text for
 * the desktop. A request from another origin is refused at once. Otherwise an answer already
 * stored in the data folder settles it. Only when none is stored is the callback queued in
 * ctx.notify under its mutex, and the request that finds the queue empty posts one question to the
 * main window, so requests made at the same time share a single card. answer() empties the queue,
 * stores the choice and calls each waiting callback; if the card cannot be shown, the queue is
 * emptied with false and nothing is stored.
 */
#include "notify/notify.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "base/data_file.h"
#include "base/paths.h"
#include "base/url.h"
#include "frame/frame.h"
#include "main/config.h"
#include "main/context.h"
#include "main/log.h"
#include "main/profile.h"

namespace kesa::notify {
namespace {

// Upper bound, in bytes, handed to the read of the stored answer file.
constexpr std::size_t MAX_FILE = 4096;

// Builds the origin from protocol() and host() only, so path, query and fragment never take part
// in a comparison; anything unparseable or not http(s) gives nothing.
std::optional<std::string> origin_of(const std::string& url) {
  auto u = url::parse(url);
  if (!u || (u->scheme() != "https" && u->scheme() != "http")) return std::nullopt;
  return u->protocol() + "//" + u->host();
}

}  // namespace

// Every failure (no file, unreadable, too large, not JSON, not an object, no boolean "allowed")
// gives nullopt, which makes the caller ask the user again.
std::optional<bool> kept(const std::filesystem::path& folder) {
  const auto text = read_own_data_file(utf8_of(folder / FILE_NAME).c_str(), MAX_FILE);
  if (!text) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, which fails the is_object check
  // below.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto allowed = json.find("allowed");
  if (allowed == json.end() || !allowed->is_boolean()) return std::nullopt;
  return allowed->get<bool>();
}

Result<void> keep(const std::filesystem::path& folder, bool allowed) {
  // Writes the same one-key shape that kept() reads, e.g. {"allowed":true}.
  const std::string text = nlohmann::json{{"allowed", allowed}}.dump();
  // The folder must exist before the file can be replaced; either failure returns an error, which
  // answer() only logs.
  if (!make_data_folder(utf8_of(folder).c_str()) ||
      !replace_data_file(utf8_of(folder / FILE_NAME).c_str(), text.data(), text.size())) {
    return fail("the notification answer could not be kept");
  }
  return ok();
}

bool is_site_page(const std::string& url) {
  const auto page = origin_of(url);
  // Both sides go through origin_of, so a page with no origin never matches; the check on page
  // keeps two missing origins from comparing equal.
  return page && page == origin_of(std::string(config::SITE_ORIGIN));
}

void asked(main::Context& ctx, const std::string& page_url, std::function<void(bool)> answer) {
  if (!is_site_page(page_url)) {
    main::log("notifications refused to a page of another origin");
    return answer(false);
  }
  const auto folder = data_folder();
  // A stored answer settles the request at once without touching the queue, even while a card is
  // up.
  if (auto known = folder ? kept(*folder) : std::nullopt) return answer(*known);
  bool first = false;
  {
    std::lock_guard lock(ctx.notify.mu);
    // Only the request that finds the queue empty goes on to post the card; later ones just wait
    // in it.
    first = ctx.notify.answers.empty();
    ctx.notify.answers.push_back(std::move(answer));
  }
  if (!first) return;  // the card is up already
  main::log("notifications asked");
  // ctx is captured by reference, so the Context must outlive both the posted task and the card's
  // callback.
  ctx.app.post([&ctx] {
    shell::Question question{
        .title = "Allow notifications?",
        .text = std::string(config::SITE_HOST) +
                " would like to send you notifications, also while Kesa is in the background.",
        .accept = "Allow",
        .decline = "Don't allow",
    };
    auto window = ctx.app.window(frame::MAIN_WINDOW);
    auto shown = window ? window->ask(std::move(question), [&ctx](bool allowed) { notify::answer(ctx, allowed); })
                        : fail("no window");
    // On success the callbacks stay queued until the card's button calls answer().
    if (shown) return;
    // Nothing can be asked: the request is refused for now, and asked again next time.
    main::log("couldn't ask about notifications: " + shown.error());
    std::vector<std::function<void(bool)>> waiting;
    {
      std::lock_guard lock(ctx.notify.mu);
      // Swapping under the lock and calling outside it lets a callback call asked() again without
      // deadlocking on mu.
      waiting.swap(ctx.notify.answers);
    }
    for (auto& run : waiting) run(false);
  });
}

void answer(main::Context& ctx, bool allowed) {
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard lock(ctx.notify.mu);
    waiting.swap(ctx.notify.answers);
  }
  // An empty queue means no card was waiting, so a stray press neither stores nor logs anything.
  if (waiting.empty()) return;
  if (const auto folder = data_folder()) {
    // A failed store is only logged; the waiting callbacks still receive the answer.
    if (auto kept = keep(*folder, allowed); !kept) main::log(kept.error());
  }
  main::log(allowed ? "notifications allowed" : "notifications not allowed");
  for (auto& run : waiting) run(allowed);
}

std::string desktop_text(std::string_view text, std::size_t max_chars, Markup markup) {
  std::string out;
  std::size_t chars = 0;
  for (const char c : text) {
    // A byte that does not continue a character starts the next one.
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // chars counts character starts, and the loop stops at the start of character max_chars+1, so
    // the continuation bytes of the last kept character stay. Example: "héllo" with max_chars 2
    // keeps 'h' and both bytes of 'é', then stops at 'l', giving "hé"; max_chars 0 gives "".
    if (starts && chars++ == max_chars) break;
    if (markup == Markup::Read && c == '&') {
      out += "&amp;";
    } else if (markup == Markup::Read && c == '<') {
      out += "&lt;";
    } else if (markup == Markup::Read && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kesa::notify
