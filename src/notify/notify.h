// The site's desktop notifications: asked once, on a question the window draws itself above the
// site (the engine has no prompt, and a page can cover whatever it draws), and the answer kept
// in the data folder across starts.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

}  // namespace kesa::notify
