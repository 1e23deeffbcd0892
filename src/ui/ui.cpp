#include "ui/ui.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "base/resources.h"
#include "base/thread.h"
#include "frame/frame.h"

namespace kesa::ui {
namespace {

using Json = nlohmann::ordered_json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Text from outside (release notes) may not be valid UTF-8; it is replaced, never a crash.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Posted rather than evaluated here: posts run in call order, and the stamp check on the
// main thread drops a copy that lost the race to a newer one between two threads.
// The script is made there too: the site's seal holds the keys of the moment.
void push(main::Context& ctx, std::string_view label, std::uint64_t& newest, std::uint64_t stamp,
          std::function<std::string()> script) {
  ctx.app.post([&ctx, label, &newest, stamp, script = std::move(script)] {
    if (stamp < newest) return;
    auto view = ctx.app.view(label);
    if (!view) return;
    newest = stamp;
    view->eval(script());
  });
}

}  // namespace

std::string site_payload(const Cards& cards) {
  Json update = nullptr;
  if (cards.update) {
    update = Json{{"version", cards.update->version},
                  {"notes", cards.update->notes},
                  {"busy", cards.update->busy},
                  {"manual", cards.update->manual}};
  }
  return dump(
      Json{{"signin", text_or_null(cards.signin)}, {"update", update}, {"toast", text_or_null(cards.toast)}});
}

std::string bar_payload(const BarState& bar) {
  return dump(Json{{"max", bar.max}, {"inactive", bar.inactive}, {"update", text_or_null(bar.update)}, {"busy", bar.busy}});
}

std::string site_script(const Cards& cards, std::string_view seal) {
  return "window.__kesaApp&&window.__kesaApp.set(" + site_payload(cards) + "," + std::string(seal) + ")";
}

std::string bar_script(const BarState& bar) {
  return "window.__kesaBar&&window.__kesaBar.set(" + bar_payload(bar) + ")";
}

void push_site(main::Context& ctx, const Stamped<Cards>& copy) {
  push(ctx, frame::SITE_VIEW, ctx.drawn.site, copy.stamp,
       [&ctx, cards = copy.value] { return site_script(cards, ctx.card_keys.seal(cards)); });
}

void push_bar(main::Context& ctx, const Stamped<BarState>& copy) {
  push(ctx, frame::BAR_VIEW, ctx.drawn.bar, copy.stamp, [script = bar_script(copy.value)] { return script; });
}

void publish(main::Context& ctx, const Stamped<Cards>& snapshot) {
  const auto& card = snapshot.value.update;
  const bool pill = card && !card->manual;
  auto bar = ctx.bar.change_if_different([&](BarState& b) {
    if (snapshot.stamp < b.cards_stamp) return;
    b.cards_stamp = snapshot.stamp;
    b.update = pill ? std::optional(card->version) : std::nullopt;
    b.busy = pill && card->busy;
  });
  if (bar) push_bar(ctx, *bar);
  push_site(ctx, snapshot);
}

void change(main::Context& ctx, const std::function<void(Cards&)>& edit) { publish(ctx, ctx.shared.change(edit)); }

void toast(main::Context& ctx, std::string text) {
  change(ctx, [&](Cards& c) { c.toast = text; });
  ctx.tasks.spawn([&ctx, text = std::move(text)] {
    ctx.clock.sleep_for(TOAST_TIME);
    // A newer toast is left alone; publishing anyway keeps the pages in step.
    change(ctx, [&](Cards& c) {
      if (c.toast == text) c.toast.reset();
    });
  });
}

void clear_toast(main::Context& ctx) {
  change(ctx, [](Cards& c) { c.toast.reset(); });
}

void set_update(main::Context& ctx, std::string version, std::string notes) {
  change(ctx, [&](Cards& c) { c.update = UpdateCard{std::move(version), std::move(notes)}; });
}

std::optional<std::string> overlay_script(std::string_view push_key) {
  const auto script = res::core_resource("overlay.js");
  if (script.empty()) return std::nullopt;
  std::string text(script);
  constexpr std::string_view MARK = "__KESA_PUSH_KEY__";
  if (auto at = text.find(MARK); at != std::string::npos) text.replace(at, MARK.size(), push_key);
  return text;
}

}  // namespace kesa::ui
