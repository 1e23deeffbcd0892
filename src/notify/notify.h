// The site's desktop notifications: asked once, on a question the window draws itself above the
// site (the engine has no prompt, and a page can cover whatever it draws), and the answer kept
// in the data folder across starts.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesa::main {
struct Context;
}

namespace kesa::notify {

inline constexpr char FILE_NAME[] = "notifications.json";

// The requests waiting on the card; their answers are called once the user has chosen.
struct Asking {
  std::mutex mu;
  std::vector<std::function<void(bool allowed)>> answers;
};

// The kept answer in the folder; none when never given, unreadable or not the user's own file.
std::optional<bool> kept(const std::filesystem::path& folder);
Result<void> keep(const std::filesystem::path& folder, bool allowed);

// Whether a page at this address is the site's own origin, the only one ever asked for.
bool is_site_page(const std::string& url);

// The site view's page at `page_url` asks to show notifications. `answer` is called once: at
// once for another origin (no) or with the kept answer, else when the user answers the card.
void asked(main::Context& ctx, const std::string& page_url, std::function<void(bool allowed)> answer);

// The question's buttons; nothing happens while no question is shown.
void answer(main::Context& ctx, bool allowed);

// A notification's title and body as the desktop gets them. The page's text is plain text: a
// service that reads markup in the body gets it escaped. Each is cut to a bound of its own.
inline constexpr std::size_t MAX_TITLE_CHARS = 256;
inline constexpr std::size_t MAX_BODY_CHARS = 1024;
enum class Markup { Plain, Read };
// At most `max_chars` characters of UTF-8 `text`, never cut inside one; `& < >` escaped when the
// receiver reads markup.
std::string desktop_text(std::string_view text, std::size_t max_chars, Markup markup);

}  // namespace kesa::notify
