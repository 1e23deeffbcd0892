// A view's web process ending: a crash, the kernel's out-of-memory killer (which the engine
// also reports as a crash), the engine's own memory limit, or the app's own request.
#include "shell/gtk/view.h"

#include <cstdlib>

#include "shell/gtk/engine.h"

namespace kesa::shell::gtk {
namespace {

ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return ProcessEnd::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return ProcessEnd::EndedByApp;
    case WEBKIT_WEB_PROCESS_CRASHED: break;
  }
  return ProcessEnd::Crashed;
}

}  // namespace

void ViewImpl::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  // Whatever the ended process was loading will not answer now.
  self->stop_timer();
  self->answered();
  if (self->spec_.on_process_ended) self->spec_.on_process_ended(process_end(reason), self->shown_uri_);
}

}  // namespace kesa::shell::gtk

namespace kesa::shell::gtk {

void tune_web_processes([[maybe_unused]] WebKitWebContext* context) {
#ifdef KESA_TEST_HOOKS
  // Tests find which web process shows which page through an extension of their own.
  if (const char* dir = std::getenv("KESA_TEST_WEB_EXTENSIONS"); dir != nullptr && dir[0] != '\0') {
    webkit_web_context_set_web_extensions_directory(context, dir);
  }
#endif
}

}  // namespace kesa::shell::gtk
