// The title bar's web-message channel, where the engine has no script message handler with a
// reply (WebView2): the page posts {"id": n, "command": "..."} and gets {"id": n, "answer": ...}
// back, or {"id": n, "error": "..."}. Who may call what is the bridge's rule: the bar view,
// the bar page of the app's own origin, the capability's commands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kesa::bar {

// The page's name of a command: the drag areas come with an argument after a space, every
// other name is exact.
std::string_view command_name(std::string_view command);

// Only the app's own title-bar page, whatever its query or fragment.
bool from_bar_page(std::string_view source);

// The window command runner: an answer of true or false, none, or a failure.
using RunCommand = std::function<Result<std::optional<bool>>(std::string_view command)>;

// One message as the view got it (the sender's address, the message as JSON). Yields the
// reply's JSON, or none when the message gets no reply: not from the bar page, or no request.
std::optional<std::string> answer_bar_message(std::string_view view_label, std::string_view source,
                                              std::string_view json, const RunCommand& run);

}  // namespace kesa::bar
