// The double's side of what the site's pages ask beside navigations: permission requests (on
// the view, and first on the frame that asks), the frames they come from, and the headers of a
// web resource request.
#pragma once

#include <map>
#include <string>

#include "args.h"
#include "double.h"

namespace webview2_double {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Names indexed by permission kind value, 13 entries. The deferral trace indexes it with kind_ %
// 13, so values past the end wrap.
inline constexpr const char* PERMISSION_KINDS[] = {
    "unknown", "microphone", "camera", "geolocation", "notifications", "other_sensors", "clipboard_read",
    "multiple_automatic_downloads", "file_read_write", "autoplay", "local_fonts", "midi_system_exclusive_messages",
    "window_management"};
// Names indexed by the stored state, 0 to 2; put_State reduces the value modulo 3 before storing
// it.
inline constexpr const char* PERMISSION_STATES[] = {"default", "allow", "deny"};

// Answers header lookups from the JSON object a request was built with.
class HttpRequestHeaders final : public Object<Stub_ICoreWebView2HttpRequestHeaders> {
 public:
  explicit HttpRequestHeaders(json headers) : Object("headers"), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    *value = nullptr;
    // Names are compared without regard to case, using _stricmp on the UTF-8 forms. The first
    // matching key with a string value wins, and non-string values are passed over. With no match,
    // *value stays null and the result is HRESULT_FROM_WIN32(ERROR_NOT_FOUND).
    const std::string wanted = utf8(name);
    for (const auto& [key, text] : headers_.items()) {
      if (_stricmp(key.c_str(), wanted.c_str()) == 0 && text.is_string()) return give(text.get<std::string>(), value);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (name == nullptr || contains == nullptr) return E_POINTER;
    LPWSTR value = nullptr;
    *contains = SUCCEEDED(GetHeader(name, &value)) ? TRUE : FALSE;
    CoTaskMemFree(value);
    return S_OK;
  }

 private:
  json headers_;
};

// The state the handlers leave, read when they return or, after a deferral, at its Complete.
class PermissionArgs final : public Object<Stub_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  // state starts at 0 ("default") and saves_ starts true.
  PermissionArgs(std::string uri, int kind, bool user) : Object("args"), uri_(std::move(uri)), kind_(kind), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = static_cast<COREWEBVIEW2_PERMISSION_STATE>(state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    THREAD_GUARD("Permission.put_State");
    // Example: 1 stays 1 ("allow") and 2 stays 2 ("deny").
    state_ = static_cast<int>(state) % 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    THREAD_GUARD("Permission.GetDeferral");
    if (deferral == nullptr) return E_POINTER;
    // Marks the request deferred, so traced() reports "deferred" instead of a state; the final
    // state is traced only when the deferral completes.
    deferred_ = true;
    // The callback keeps a reference to these args, so they stay alive after the handler until
    // Complete runs. It reports state_ as it stands at that moment, not as it was when the
    // deferral was taken.
    ComPtr<PermissionArgs> self(this);
    *deferral = make<Deferral>([self] {
                  trace({{"completed", "PermissionRequested"}, {"uri", self->uri_}, {"state", PERMISSION_STATES[self->state_]},
                         {"kind", PERMISSION_KINDS[self->kind_ % 13]}});
                }).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    THREAD_GUARD("Permission.put_Handled");
    handled_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = saves_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL v) override {
    THREAD_GUARD("Permission.put_SavesInProfile");
    saves_ = v != FALSE;
    return S_OK;
  }

  // What the handlers did, for the trace.
  json traced() const {
    json out{{"handled", handled_}, {"saves_in_profile", saves_}};
    if (deferred_) {
      out["deferred"] = true;
    } else {
      out["state"] = PERMISSION_STATES[state_];
    }
    return out;
  }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  int kind_;
  bool user_;
  int state_ = 0;
  bool handled_ = false, deferred_ = false, saves_ = true;
};

// A frame that raises PermissionRequested on its own handlers through ask; IsDestroyed always
// reports FALSE.
class Frame final : public Object<Stub_ICoreWebView2Frame> {
 public:
  explicit Frame(std::string name) : Object("frame"), name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return give(name_, name); }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2FramePermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    THREAD_GUARD("Frame.add_PermissionRequested");
    return permission_requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
    THREAD_GUARD("Frame.remove_PermissionRequested");
    return permission_requested_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* destroyed) override {
    if (destroyed == nullptr) return E_POINTER;
    *destroyed = FALSE;
    return S_OK;
  }
  void ask(PermissionArgs* args) {
    // The args are passed as ICoreWebView2PermissionRequestedEventArgs2, the type the frame
    // handlers receive.
    permission_requested_.raise(static_cast<ICoreWebView2Frame*>(this), static_cast<ICoreWebView2PermissionRequestedEventArgs2*>(args));
  }
  // Drops every registered handler, so no later ask reaches them.
  void clear() { permission_requested_.clear(); }

 private:
  std::string name_;
  Event<ICoreWebView2FramePermissionRequestedEventHandler> permission_requested_;
};

class FrameCreatedArgs final : public Object<Stub_ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(ComPtr<Frame> frame) : Object("args"), frame_(std::move(frame)) {}
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
    if (frame == nullptr) return E_POINTER;
    *frame = static_cast<ICoreWebView2Frame*>(frame_.Get());
    // AddRef gives the caller its own reference to the frame.
    frame_->AddRef();
    return S_OK;
  }

 private:
  ComPtr<Frame> frame_;
};

// A page's notification; what the adapter reports of it is traced.
class Notification final : public Object<Stub_ICoreWebView2Notification> {
 public:
  Notification(std::string title, std::string body) : Object("notification"), title_(std::move(title)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* title) override { return give(title_, title); }
  HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* body) override { return give(body_, body); }
  HRESULT STDMETHODCALLTYPE add_CloseRequested(ICoreWebView2NotificationCloseRequestedEventHandler* handler,
                                               EventRegistrationToken* token) override {
    THREAD_GUARD("Notification.add_CloseRequested");
    return close_requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_CloseRequested(EventRegistrationToken token) override {
    THREAD_GUARD("Notification.remove_CloseRequested");
    return close_requested_.remove(token);
  }
// Until NotificationArgs::put_Handled(TRUE) has marked the notification handled, each Report
// method is refused with ERROR_INVALID_STATE. After that it traces the call, and ReportClosed also
// drops the CloseRequested handlers.
#define REPORT(Name)                                                 \
  HRESULT STDMETHODCALLTYPE Name() override {                        \
    THREAD_GUARD("Notification." #Name);                             \
    if (!handled_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);   \
    trace({{"call", "Notification." #Name}, {"title", title_}});     \
    if (std::string_view(#Name) == "ReportClosed") close_requested_.clear(); \
    return S_OK;                                                     \
  }
  REPORT(ReportShown)
  REPORT(ReportClicked)
  REPORT(ReportClosed)
#undef REPORT
  void set_handled() { handled_ = true; }

 private:
  std::string title_, body_;
  bool handled_ = false;
  Event<ICoreWebView2NotificationCloseRequestedEventHandler> close_requested_;
};

class NotificationArgs final : public Object<Stub_ICoreWebView2NotificationReceivedEventArgs> {
 public:
  NotificationArgs(ComPtr<Notification> notification, std::string origin)
      : Object("args"), notification_(std::move(notification)), origin_(std::move(origin)) {}
  HRESULT STDMETHODCALLTYPE get_SenderOrigin(LPWSTR* origin) override { return give(origin_, origin); }
  HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** notification) override {
    if (notification == nullptr) return E_POINTER;
    *notification = static_cast<ICoreWebView2Notification*>(notification_.Get());
    // AddRef gives the caller its own reference to the shared notification.
    notification_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    THREAD_GUARD("NotificationReceived.put_Handled");
    // Once handled it stays so, as the reference says.
    if (v != FALSE) {
      handled_ = true;
      // Marks the notification as well, which is what lets its Report methods succeed.
      notification_->set_handled();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  ComPtr<Notification> notification_;
  std::string origin_;
  bool handled_ = false;
};

#pragma GCC diagnostic pop

// Each call makes a new HttpRequestHeaders from the request's headers_ and detaches it to the
// caller. It is defined here because HttpRequestHeaders is declared in this file.
inline HRESULT WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  if (headers == nullptr) return E_POINTER;
  *headers = make<HttpRequestHeaders>(headers_).Detach();
  return S_OK;
}

}  // namespace webview2_double
