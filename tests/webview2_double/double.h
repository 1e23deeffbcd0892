// What the double's objects share: the trace, the scenario, the window thread's queue, the
// count of live objects, and the guard every method of a view runs first. The format of the
// scenario and the trace is described in double.cpp.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "webview2_stubs.h"

namespace webview2_double {

using json = nlohmann::json;
using Microsoft::WRL::ComPtr;

// ---- Trace, scenario, queue (double.cpp) ----

// One line of the trace; its triggers in the scenario fire after it.
void trace(json entry);
// The scenario as the test wrote it ({} when none).
const json& scenario();
bool older_runtime();
// Window thread: runs `task` later from the message loop, after `delay_ms` at the soonest.
void post(std::function<void()> task, unsigned delay_ms = 0);
// The thread the first environment was asked on: every call must come from it.
bool on_window_thread();
// Runs one action of the scenario or the inbox ({"raise": ...}).
void run_action(const json& action);

// ---- Counts ----

void count_object(const char* kind, int delta);
void count_after_close();
void count_wrong_thread();
// The counts as one trace line: {"report": why, "live": n, "live_by_kind": {...}, ...}.
void report(const char* why, json children = nullptr);

// ---- Objects (objects.cpp) ----

// Window thread: a new environment for this user-data folder, or a failure (it is held by a
// browser process that has not ended yet).
HRESULT make_environment(const std::string& folder, ComPtr<ICoreWebView2Environment>* out);
// Runs a {"raise": ...} action on the view it names; false when it names none.
bool raise_on_view(const json& action);
// The child windows of each view's parent, top of the z-order first, and the focus.
void report_windows();
// The window classes of the views' parent's children, topmost first (empty before any view).
json parent_children();

// Whether an "environment" or "controller" rule covers this attempt: attempts "first" (1) to
// "first" + "times" (1) - 1.
inline bool covers(const json& rule, int attempt) {
  const int first = rule.value("first", 1);
  return attempt >= first && attempt < first + rule.value("times", 1);
}

// ---- Strings ----

std::string utf8(const wchar_t* text);
std::wstring utf16(const std::string& text);
HRESULT give(const std::string& text, LPWSTR* out);
HRESULT parse_hresult(const json& value);

// ---- COM objects ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Reference counting and QueryInterface over a generated stub: the interfaces of its chain up
// to `levels` (an older runtime answers fewer), counted while alive.
template <typename Stub>
class Object : public Stub {
 public:
  explicit Object(const char* kind, int levels = Stub::chain_size) : kind_(kind), levels_(levels) {
    count_object(kind_, +1);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (int level = 0; !known && level < levels_; ++level) known = IsEqualIID(iid, Stub::chain_iid(level));
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Stub*>(this);
    AddRef();
    return S_OK;
  }

 protected:
  virtual ~Object() { count_object(kind_, -1); }
  // The window thread only; every call traced as refused otherwise.
  HRESULT on_thread(const char* call) {
    if (on_window_thread()) return S_OK;
    count_wrong_thread();
    trace({{"call", call}, {"error", "wrong thread"}});
    return RPC_E_WRONG_THREAD;
  }

 private:
  const char* kind_;
  int levels_;
  std::atomic<ULONG> refs_{1};
};

// A new object's first reference, handed over (mingw's ComPtr::Attach would take another).
template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
  T* fresh = new T(std::forward<Args>(args)...);
  ComPtr<T> out(fresh);
  fresh->Release();
  return out;
}

// The handlers of one event, raised in the order they were added.
template <typename Handler>
class Event {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++last_token();
    handlers_.emplace_back(token->value, handler);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& h) { return h.first == token.value; });
    return S_OK;
  }
  template <typename... Args>
  void raise(Args... args) {
    auto now = handlers_;  // a handler may remove itself
    for (auto& [token, handler] : now) handler->Invoke(args...);
  }
  bool empty() const { return handlers_.empty(); }
  void clear() { handlers_.clear(); }

 private:
  static INT64& last_token() {
    static INT64 token = 0;
    return token;
  }
  std::vector<std::pair<INT64, ComPtr<Handler>>> handlers_;
};

#pragma GCC diagnostic pop

}  // namespace webview2_double
