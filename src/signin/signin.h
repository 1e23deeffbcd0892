// Signing in through the user's own browser: a one-time challenge registered with the site's
// API, the sign-in page opened in the browser, a wait for the user to finish there, and a
// ticket that signs the site view in. Shown only through the sign-in cards; nothing is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/context.h"

namespace kesa::signin {

inline constexpr int REGISTER_ATTEMPTS = 3;
inline constexpr std::chrono::seconds REGISTER_PAUSE{1};
inline constexpr std::chrono::seconds DEADLINE{600};
// The wait between two claims: WAIT_STEPS naps, cut short by a link of the app's scheme.
inline constexpr int WAIT_STEPS = 10;
inline constexpr std::chrono::milliseconds WAIT_STEP{200};

// The verifier (32 random bytes) and its S256 challenge, both 43 base64url characters.
struct Pair {
  std::string verifier;
  std::string challenge;
};
Result<Pair> make_challenge();
std::string challenge_of(std::string_view verifier);

// Starts a new sign-in, replacing any running one.
void start(main::Context& ctx);
// The sign-in thread's body.
void run(main::Context& ctx, std::uint64_t generation, std::string verifier, std::string challenge,
         std::string page);
// Forgets the running sign-in and hides its card; its thread stops at its next look.
void cancel(main::Context& ctx);
// The running sign-in's page in the browser again, or a new sign-in when none runs.
void again(main::Context& ctx);
// Sends the site view to the landing page that redeems the ticket.
void finish(main::Context& ctx, const std::string& ticket);
bool is_current(main::Context& ctx, std::uint64_t generation);
void end(main::Context& ctx, std::uint64_t generation);

// Where the site view goes back to after the landing page: the page's path and query when it
// is a page of the apex host outside /app/, else "/". `url` is none when it could not be read.
std::string return_path(const std::optional<std::string>& url);
// The landing page's address: the site origin, /app/finish, then t and `to` form-encoded.
std::string finish_address(std::string_view ticket, std::string_view to);

}  // namespace kesa::signin
