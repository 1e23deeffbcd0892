// Stands for the WebView2 engine until it is built in.
#include "shell/win32/engine.h"

namespace kesa::shell::win32 {

Result<std::unique_ptr<Engine>> start_webview2(EngineSetup) { return fail("no WebView2 runtime"); }

}  // namespace kesa::shell::win32
