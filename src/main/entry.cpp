// The process's entry point.
#include <string>
#include <vector>

#include "main/browser.h"
#include "main/config.h"
#include "main/crash.h"
#include "main/log.h"
#include "main/profile.h"
#include "shell/gtk/build.h"

int main(int argc, char** argv) {
  using namespace kesa;
  main::install_crash_hook();
  main::log("start " + std::string(config::VERSION) + " on " + std::string(PROFILE.os_name));

  shell::Assembly assembly;
  assembly.args.assign(argv, argv + argc);
  assembly.app_id = config::APP_ID;
  assembly.deep_link_schemes = {std::string(config::DEEP_LINK_SCHEME)};
  assembly.data_folder = data_folder();

  auto app = shell::gtk::build(std::move(assembly));
  if (!app) {
    main::log("couldn't start: " + app.error());
    main::open_in_default_browser(std::string(config::SITE_ORIGIN) + "/download?app=failed");
    return 0;
  }
  return (*app)->run();
}
