#include "shell/gtk/build.h"

namespace kesa::shell::gtk {

Result<std::unique_ptr<App>> build(Assembly) { return fail("the window shell is not part of this build yet"); }

}  // namespace kesa::shell::gtk
