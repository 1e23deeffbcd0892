#include "shell/gtk/build.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include "shell/gtk/app.h"
#include "shell/gtk/engine.h"
#include "shell/gtk/single_instance.h"

namespace kesa::shell::gtk {

Result<std::unique_ptr<App>> build(Assembly assembly) {
  if (assembly.app_id.empty()) return fail("the shell needs an app id");
  // One copy per user and desktop session: a later copy hands its command line over and ends
  // here, before it has a display or a window. It ends with 0 even when the running copy does
  // not answer in time: two windows are never the way out.
  auto place = instance_place(assembly.app_id);
  if (!place) return fail(place.error());
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  auto claim = claim_instance(*place, HandOver{assembly.args, ec ? std::string() : cwd.string()}, HAND_OVER_WAIT);
  if (!claim) return fail(claim.error());
  if (!claim->receiver) std::exit(0);

  if (!gtk_init_check(nullptr, nullptr)) return fail("no display: GTK could not open one");
  LocalFiles files = assembly.local_files ? assembly.local_files : LocalFiles(&ui_file);
  auto engine = start_engine(std::move(files), assembly.data_folder);
  if (!engine) return fail(engine.error());
  return std::unique_ptr<App>(std::make_unique<AppImpl>(std::move(assembly), std::move(*engine),
                                                        std::move(claim->receiver)));
}

}  // namespace kesa::shell::gtk
