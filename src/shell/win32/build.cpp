#include "shell/win32/build.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/paths.h"

#include "shell/win32/app.h"
#include "shell/win32/engine.h"
#include "shell/win32/main_thread.h"
#include "shell/win32/single_instance.h"

namespace kesa::shell {
// The app's local pages, built into the executable.
std::string_view ui_file(std::string_view path);
}  // namespace kesa::shell

namespace kesa::shell::win32 {
namespace {

Result<std::unique_ptr<Engine>> start_engine(EngineSetup setup) {
#ifdef KESA_TEST_HOOKS
  // Test builds only: views that need no web runtime, so everything around them runs under Wine.
  if (const char* stand_ins = std::getenv("KESA_STAND_IN_VIEWS"); stand_ins && std::string_view(stand_ins) == "1") {
    return start_stand_ins(std::move(setup));
  }
#endif
  return start_webview2(std::move(setup));
}

}  // namespace

Result<std::unique_ptr<App>> build(Assembly assembly) {
  if (assembly.app_id.empty()) return fail("the shell needs an app id");
  // One copy per user and session: a later copy hands its command line over and ends here,
  // before it has a window. It ends with 0 even when the running copy does not answer in time:
  // two windows are never the way out.
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  auto claim = claim_instance(assembly.app_id, HandOver{.args = assembly.args, .cwd = ec ? std::string() : utf8_of(cwd)});
  if (!claim) return fail(claim.error());
  if (!claim->receiver) std::exit(0);
  if (claim->note && assembly.log) assembly.log(*claim->note);

  // The manifest asks for this already; a copy started without it gets it here.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto main = std::make_shared<MainThread>();
  EngineSetup setup;
  setup.main = main;
  setup.data_folder = assembly.data_folder;
  setup.local_files = assembly.local_files;
  if (!setup.local_files) setup.local_files = &ui_file;
  setup.log = assembly.log;
  setup.navigation_timeout = assembly.navigation_timeout;
#ifdef KESA_TEST_HOOKS
  // Test builds only: the tests of a server that never answers wait this long, not half a minute.
  if (const char* limit = std::getenv("KESA_TEST_NAVIGATION_TIMEOUT_MS")) {
    setup.navigation_timeout = std::chrono::milliseconds(std::strtol(limit, nullptr, 10));
  }
#endif
  setup.site_notifications = assembly.site_notifications;
  auto engine = start_engine(std::move(setup));
  if (!engine) return fail(engine.error());
  return std::unique_ptr<App>(std::make_unique<AppImpl>(std::move(assembly), std::move(main), std::move(*engine),
                                                        std::move(claim->receiver)));
}

}  // namespace kesa::shell::win32
