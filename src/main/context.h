// The application handle: what the core's modules share for the life of the process. The
// entry point makes one when the shell is ready, before any window exists, and every module
// takes it by reference. Nothing else in the core is both process-wide and mutable.
#pragma once

#include <atomic>

#include "base/clock.h"
#include "base/thread.h"
#include "frame/last_frame.h"
#include "notify/notify.h"
#include "shell/shell.h"
#include "signin/state.h"
#include "ui/card_keys.h"
#include "ui/state.h"
#include "update/state.h"

namespace kesa::main {

struct Context {
  Context(shell::App& shell_app, Clock& time) : app(shell_app), clock(time) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  shell::App& app;
  Clock& clock;  // every sleep and deadline

  ui::Shared shared;               // cards and toast; change them through ui::change
  ui::Guarded<ui::BarState> bar;   // the title bar's state
  frame::LastFrame last_frame;     // frame::layout's alone
  std::atomic<bool> refocusing{false};         // win::REFOCUSING: a refocus thread runs
  std::atomic<bool> deep_link_arrived{false};  // main::DEEP_LINK_ARRIVED: taken by the sign-in wait
  signin::SignInState signin;      // the running sign-in
  update::Updates updates;         // UpdateState and the update code's ports
  notify::Asking notify;          // the site's notification requests waiting on the card
  ui::Drawn drawn;                 // main thread only: newest stamp sent to each view
  ui::CardKeys card_keys;          // main thread only: the overlay's keys for its requests
  Tasks tasks;                     // every short thread that uses the context starts here
};

}  // namespace kesa::main
