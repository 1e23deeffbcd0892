#include "shell/gtk/build.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include "shell/gtk/app.h"
#include "shell/gtk/engine.h"
#include "shell/gtk/identity.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/stores.h"

namespace kesa::shell::gtk {

Result<std::unique_ptr<App>> build(Assembly assembly) {
  if (assembly.app_id.empty()) return fail("the shell needs an app id");
  // One copy per user and desktop session: a later copy hands its command line over and ends
  // here, before it has a display or a window. It ends with 0 even when the running copy does
  // not answer in time: two windows are never the way out.
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  const HandOver message{assembly.args, ec ? std::string() : cwd.string(), own_activation_token()};
  auto place = instance_place(assembly.app_id);
  Result<Claim> claim = place ? claim_instance(*place, message, HAND_OVER_WAIT) : fail(place.error());
  // No folder can hold the lock and the socket: the copies meet without one.
  if (!claim) claim = claim_abstract(abstract_name(assembly.app_id), message, HAND_OVER_WAIT);
  if (!claim) return fail(claim.error());
  if (!claim->first()) std::exit(0);
  if (!claim->alone.empty() && assembly.log) assembly.log(claim->alone);

  set_program_name(assembly.app_id);
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display: GTK could not open one");
  set_identity(assembly.app_id);
  // A damaged cookie store would keep every later sign-in from being stored.
  if (assembly.data_folder) {
    if (auto line = check_cookie_store(*assembly.data_folder / "webkit" / COOKIES_FILE); line && assembly.log) {
      assembly.log(*line);
    }
  }
  LocalFiles files = assembly.local_files ? assembly.local_files : LocalFiles(&ui_file);
  auto engine = start_engine(std::move(files), assembly.data_folder);
  if (!engine) return fail(engine.error());
  return std::unique_ptr<App>(std::make_unique<AppImpl>(std::move(assembly), std::move(*engine),
                                                        std::move(claim->receiver)));
}

}  // namespace kesa::shell::gtk
