// The title-bar view: made in phase two over the top strip, and its engine settings.
#pragma once

#include <memory>

#include "base/result.h"
#include "main/context.h"
#include "shell/shell.h"

namespace kesa::bar {

// Adds the view at the top of the window, the strip's height.
Result<std::shared_ptr<shell::View>> make_bar(main::Context& ctx, shell::Window& window);

// Runs on the main thread on the bar view's controller: no browser chrome (menus, status
// bubble, shortcut keys, pinch, swipe), the full-screen keys, and the focus handed back.
void hook_bar(main::Context& ctx, shell::Controller& controller, std::weak_ptr<shell::Window> window);

}  // namespace kesa::bar
