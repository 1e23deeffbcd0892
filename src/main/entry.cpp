// The process's entry point.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "main/browser.h"
#include "main/config.h"
#include "main/context.h"
#include "main/crash.h"
#include "main/deep_link.h"
#include "main/log.h"
#include "main/profile.h"
#include "main/set_up.h"
#include "main/shell_build.h"
#include "notify/notify.h"

#ifdef _WIN32
#include "base/win32.h"
#endif

namespace {

int run(std::vector<std::string> argv_utf8) {
  using namespace kesa;
  main::install_crash_hook();
  main::log("start " + std::string(config::VERSION) + " on " + std::string(PROFILE.os_name));
  main::hand_in_desktop_proxy();

  // Made by the set-up step, when the shell is ready and before any window exists; lives
  // until the process ends.
  std::optional<main::Context> context;

  shell::Assembly assembly;
  assembly.args = std::move(argv_utf8);
  assembly.app_id = config::APP_ID;
  assembly.deep_link_schemes = {std::string(config::DEEP_LINK_SCHEME)};
  assembly.on_second_instance = [&context](const std::vector<std::string>& args, const std::string& cwd) {
    if (context) main::on_second_instance(*context, args, cwd);
  };
  assembly.keep_window_state = true;
  assembly.data_folder = data_folder();
  assembly.log = [](const std::string& line) { main::log(line); };
  assembly.site_notifications = [folder = assembly.data_folder]() -> std::optional<bool> {
    return folder ? notify::kept(*folder) : std::nullopt;
  };
  assembly.set_up = [&context](shell::App& app) {
    context.emplace(app, real_clock());
    // The installer replaces the program: the web engine lets go of its data folder first.
    context->updates.ports.start = [&app, start = context->updates.ports.start](const auto& program, const auto& sha256,
                                                                                 const auto& args) {
      app.release_web_engine();
      return start(program, sha256, args);
    };
    return main::set_up(*context);
  };
  assembly.on_run_event = [&context](shell::App&, shell::RunEvent event) {
    if (context) main::on_run_event(*context, event);
  };

  auto app = main::build_shell(std::move(assembly));
  if (!app) {
    main::log("couldn't start: " + app.error());
    main::open_in_default_browser(std::string(config::SITE_ORIGIN) + "/download?app=failed");
    return 0;
  }
  const int code = (*app)->run();
  // Detached threads (toast timers, the update check) may still hold the context: end here,
  // without running destructors under them.
  std::_Exit(code);
}

}  // namespace

#ifdef _WIN32
// The command line as Windows keeps it, in UTF-16: every argument arrives whole.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(kesa::win32::to_utf8(argv[i]));
  return run(std::move(args));
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
