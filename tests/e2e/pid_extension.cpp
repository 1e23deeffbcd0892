// Loaded into every web process of a test-hook build: writes "<pid> <address>" to the file named
// by KESA_TEST_PID_FILE each time a page of that process changes its address, so a test can find
// the process that shows a given page and end it from outside.
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void record(WebKitWebPage* page, GParamSpec*, gpointer) {
  const char* file = std::getenv("KESA_TEST_PID_FILE");
  const char* uri = webkit_web_page_get_uri(page);
  if (file == nullptr || uri == nullptr) return;
  if (FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%d %s\n", static_cast<int>(::getpid()), uri);
    std::fclose(out);
  }
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "notify::uri", G_CALLBACK(record), nullptr);
  record(page, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}
