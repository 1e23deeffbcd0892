#include "shell/win32/webview2/loader.h"

namespace kesa::shell::win32::webview2 {

Result<Loader> load_loader() {
  // Only the program's folder: never a DLL of the same name planted in the working directory.
  HMODULE module = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module == nullptr) {
    return fail(kesa::win32::error_text("the WebView2 loader (WebView2Loader.dll beside Kesa.exe) is missing"));
  }
  // Kept loaded for the rest of the run: the environment calls back into it.
  Loader loader;
  loader.create_environment = reinterpret_cast<decltype(loader.create_environment)>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.runtime_version = reinterpret_cast<decltype(loader.runtime_version)>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (loader.create_environment == nullptr || loader.runtime_version == nullptr) {
    FreeLibrary(module);
    return fail("WebView2Loader.dll beside Kesa.exe is not the WebView2 loader");
  }
  return loader;
}

Result<std::string> installed_runtime(const Loader& loader) {
  LPWSTR version = nullptr;
  const HRESULT hr = loader.runtime_version(nullptr, &version);
  std::string text = take_string(version);
  if (FAILED(hr) || text.empty()) {
    return fail("the Microsoft Edge WebView2 Runtime is not installed");
  }
  return text;
}

}  // namespace kesa::shell::win32::webview2
