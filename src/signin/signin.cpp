/*
 * Runs a sign-in in the user's browser. start makes a verifier and its SHA-256 challenge, stores
 * the page under a new generation and spawns run on a task thread. run registers the challenge,
 * opens the page and polls the claim endpoint until a ticket is ready, the site answers gone, or
 * DEADLINE passes. Each step checks the generation, so cancel or a newer start makes an older
 * thread stop at its next look.
 */
#include "signin/signin.h"

#include <utility>

#include "base/encoding.h"
#include "base/form.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/url.h"
#include "frame/frame.h"
#include "main/config.h"
#include "nav/nav.h"
#include "ui/ui.h"
#include "win/win.h"

namespace kesa::signin {
namespace {

constexpr std::size_t TOKEN_LENGTH = 43;

void show(main::Context& ctx, std::optional<std::string> card) {
  ui::change(ctx, [&](ui::Cards& c) { c.signin = card; });
}

bool registered(main::Context& ctx, const std::string& challenge) {
  auto answer = ctx.signin.post("/api/app/start", nlohmann::json{{"code", challenge}});
  return answer && answer->first == 200;
}

enum class Claim { Pending, Ready, Gone };

Claim claim(main::Context& ctx, const std::string& verifier, std::string& ticket) {
  auto answer = ctx.signin.post("/api/app/claim", nlohmann::json{{"secret", verifier}});
  // A failed request, a non-200 status or a malformed body all read as pending, so a passing
  // network error costs only one more wait.
  if (!answer || answer->first != 200) return Claim::Pending;
  const nlohmann::json& body = answer->second;
  if (!body.is_object()) return Claim::Pending;
  const auto status = body.find("status");
  if (status == body.end() || !status->is_string()) return Claim::Pending;
  if (*status == "gone") return Claim::Gone;
  if (*status != "ready") return Claim::Pending;
  const auto found = body.find("ticket");
  // A ready answer without a string ticket leaves ticket empty, which run rejects by its length.
  ticket = found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
  return Claim::Ready;
}

// Up to WAIT_STEPS naps; a link of the app's scheme (the browser's "Open Kesa app") ends the
// wait at once.
void wait_for_claim(main::Context& ctx) {
  for (int i = 0; i < WAIT_STEPS; ++i) {
    // exchange clears the flag as it reads it, so one link ends only one wait.
    if (ctx.deep_link_arrived.exchange(false)) return;
    ctx.clock.sleep_for(WAIT_STEP);
  }
}

void expire(main::Context& ctx, std::uint64_t generation) {
  // A cancelled or replaced sign-in shows nothing, so its card never overwrites the newer one's.
  if (!is_current(ctx, generation)) return;
  end(ctx, generation);
  show(ctx, "expired");
}

}  // namespace

std::string challenge_of(std::string_view verifier) { return base64url(sha256(verifier)); }

Result<Pair> make_challenge() {
  auto bytes = random_32();
  if (!bytes) return std::unexpected(bytes.error());
  Pair pair;
  pair.verifier = base64url(*bytes);
  pair.challenge = challenge_of(pair.verifier);
  return pair;
}

void start(main::Context& ctx) {
  auto pair = make_challenge();
  if (!pair) return;
  const std::uint64_t generation = ctx.signin.next_generation();
  std::string page = std::string(config::SITE_ORIGIN) + "/app/signin?c=" + pair->challenge;
  if (!url::parse(page)) return;
  ctx.signin.store({page, generation});
  show(ctx, "starting");
  ctx.tasks.spawn([&ctx, generation, pair = std::move(*pair), page = std::move(page)]() mutable {
    run(ctx, generation, std::move(pair.verifier), std::move(pair.challenge), std::move(page));
  });
}

void run(main::Context& ctx, std::uint64_t generation, std::string verifier, std::string challenge,
         std::string page) {
  bool done = false;
  for (int attempt = 0; attempt < REGISTER_ATTEMPTS && !done; ++attempt) {
    done = registered(ctx, challenge);
    if (done) break;
    // The pause follows every failed attempt, the last included, and the generation is checked
    // after it, so a cancel during the pause stops the thread.
    ctx.clock.sleep_for(REGISTER_PAUSE);
    if (!is_current(ctx, generation)) return;
  }
  if (!done) {
    if (!is_current(ctx, generation)) return;
    end(ctx, generation);
    show(ctx, "offline");
    return;
  }
  if (!is_current(ctx, generation)) return;
  nav::open_outside(ctx, page);
  show(ctx, "waiting");

  const auto deadline = ctx.clock.deadline(DEADLINE);
  for (;;) {
    // The deadline is checked before each wait, so the last claim may go out up to one full wait
    // (10 naps of 200 ms) after it.
    if (ctx.clock.passed(deadline)) return expire(ctx, generation);
    wait_for_claim(ctx);
    if (!is_current(ctx, generation)) return;
    std::string ticket;
    const Claim answer = claim(ctx, verifier, ticket);
    if (answer == Claim::Gone) return expire(ctx, generation);
    if (answer == Claim::Pending) continue;
    // A ready answer completes the sign-in even when it was cancelled while the claim was on
    // its way: the site has spent the ticket by now.
    end(ctx, generation);
    show(ctx, std::nullopt);
    // The ticket must be exactly TOKEN_LENGTH base64url characters; anything else shows the
    // expired card.
    if (is_base64url(ticket, TOKEN_LENGTH)) {
      finish(ctx, ticket);
      win::bring_to_front(ctx);
    } else {
      show(ctx, "expired");
    }
    return;
  }
}

void cancel(main::Context& ctx) {
  ctx.signin.clear();
  show(ctx, std::nullopt);
}

void again(main::Context& ctx) {
  // While a sign-in is held, its page reopens in the browser with the same challenge.
  if (auto running = ctx.signin.held()) return nav::open_outside(ctx, running->page);
  start(ctx);
}

bool is_current(main::Context& ctx, std::uint64_t generation) { return ctx.signin.holds(generation); }

void end(main::Context& ctx, std::uint64_t generation) { ctx.signin.end(generation); }

std::string return_path(const std::optional<std::string>& url) {
  if (!url) return "/";
  const auto u = url::parse(*url);
  // Only the apex host: the landing page's cookie is the apex host's.
  if (!u || u->hostname() != config::SITE_HOST) return "/";
  const std::string& path = u->path();
  // Relative paths and the app's own /app/ pages, such as /app/finish, fall back to "/".
  if (!path.starts_with('/') || path.starts_with("/app/")) return "/";
  return u->has_query() ? path + "?" + u->query() : path;
}

std::string finish_address(std::string_view ticket, std::string_view to) {
  return std::string(config::SITE_ORIGIN) + "/app/finish?" +
         form::urlencode({{"t", std::string(ticket)}, {"to", std::string(to)}});
}

void finish(main::Context& ctx, const std::string& ticket) {
  auto site = ctx.app.view(frame::SITE_VIEW);
  if (!site) return;
  auto current = site->url();
  const std::string to = return_path(current ? std::optional(*current) : std::nullopt);
  (void)site->navigate(finish_address(ticket, to));
}

}  // namespace kesa::signin
