/*
 * A hand-written environment options object in which each property is a plain field behind its get
 * and put pair. environment_options creates one with the given browser arguments and returns it as
 * a ComPtr, for use when the environment is created.
 */
#include "shell/win32/webview2/options.h"

#include <string>

namespace kesa::shell::win32::webview2 {
namespace {

class Options final : public Unknown<ICoreWebView2EnvironmentOptions> {
 public:
  explicit Options(std::wstring_view arguments) : arguments_(arguments) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give_string(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // A null value clears the field to empty rather than failing; the language and target version
    // setters do the same.
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give_string(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  // The loader refuses a runtime older than the SDK the adapter was built against, as the
  // SDK's own options object makes it do.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give_string(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    // A null out pointer gets E_POINTER and nothing is written.
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  // Unless put over, the target is the build's configured version.
  std::wstring target_ = KESA_WEBVIEW2_TARGET_VERSION;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> environment_options(std::wstring_view browser_arguments) {
  return adopt<ICoreWebView2EnvironmentOptions>(new Options(browser_arguments));
}

}  // namespace kesa::shell::win32::webview2
