// The set-up step the shell runs once when it is ready, and the run-event handler.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "main/context.h"
#include "shell/shell.h"

namespace kesa::main {

// The site origin followed by "/". A build whose origin does not make a site address
// crashes here ("site url ...").
std::string start_address();
// Whether the text has the shape of a site address: https and a host.
bool is_site_url(std::string_view url);

// Main thread, before any window exists: a staged update first, the window with the site view
// (phase one), then phase two and the update check on threads of their own. An error from
// phase one ends the process.
Result<void> set_up(Context& ctx);

void on_run_event(Context& ctx, shell::RunEvent event);

}  // namespace kesa::main
