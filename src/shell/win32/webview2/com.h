// What the adapter needs of COM beside the SDK's interfaces: owning pointers, the runtime's
// CoTaskMem strings as UTF-8, and one template that turns a lambda into any of the runtime's
// completed or event handlers (mingw has no WRL Callback for that).
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "base/win32.h"
#include "main/log.h"
#include "shell/win32/webview2/uuids.h"

namespace kesa::shell::win32::webview2 {

using Microsoft::WRL::ComPtr;

// Takes over a string the runtime allocated and answers it as UTF-8; empty on failure.
inline std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = kesa::win32::to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

// A copy the runtime frees, for getters the adapter implements itself.
inline HRESULT give_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// A new object's first reference, handed over. mingw's ComPtr::Attach takes a reference of its
// own (Microsoft's does not), which would leak every object made through it.
template <typename Interface>
ComPtr<Interface> adopt(Interface* fresh) {
  ComPtr<Interface> out(fresh);
  if (fresh != nullptr) fresh->Release();
  return out;
}

// COM interfaces have no virtual destructor by design: an object is only ever deleted by its
// own Release, through its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting and QueryInterface for one interface; the object starts with one reference.
template <typename Interface>
class Unknown : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(Interface)) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  virtual ~Unknown() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <typename Interface, typename Invoke = decltype(&Interface::Invoke)>
class Handler;

// Invoke's parameters are read off the interface, so a handler is written as
//   handler<ICoreWebView2NavigationCompletedEventHandler>([](ICoreWebView2*, Args* args) {...})
// Whatever the lambda does, the runtime hears S_OK: an adapter's failure is its own business.
// An exception stops here: unwinding through the runtime's frames is undefined behaviour.
template <typename Interface, typename Class, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Class::*)(Args...)> final : public Unknown<Interface> {
 public:
  explicit Handler(std::function<void(Args...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      if (body_) body_(args...);
    } catch (const std::exception& e) {
      kesa::main::log(std::string("web view handler failed: ") + e.what());
      return E_UNEXPECTED;
    } catch (...) {
      kesa::main::log("web view handler failed");
      return E_UNEXPECTED;
    }
    return S_OK;
  }

 private:
  std::function<void(Args...)> body_;
};

#pragma GCC diagnostic pop

template <typename Interface, typename F>
ComPtr<Interface> handler(F&& body) {
  return adopt<Interface>(new Handler<Interface>(std::forward<F>(body)));
}

}  // namespace kesa::shell::win32::webview2
