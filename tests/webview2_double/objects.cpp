// The double's runtime objects: the environment, its controllers (each a real child window of
// the parent), their web views and settings, and the event args they raise. Only what the
// adapter calls is played; the generated stubs answer E_NOTIMPL for the rest.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "args.h"
#include "asks_args.h"
#include "double.h"

namespace webview2_double {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// What a controller, its web view and its settings share: its name in the trace (c1, c2 in
// the order they were made), the view's label once its first page says it, and whether it is
// closed.
class WebView;
class Controller;

// Shared through a shared_ptr by the controller, its web view, its settings and every posted step
// of theirs. The raw pointers are set by the constructors and cleared by the destructors, so a
// step finds null once its object is gone.
struct ViewState {
  // The objects while they live: posted steps find them here, so that a step still queued
  // keeps nothing alive.
  WebView* webview = nullptr;
  Controller* controller = nullptr;
  std::string id;
  std::string label;
  bool closed = false;
  HWND window = nullptr;
  // Tells the environment, once, that the controller closed.
  std::function<void()> on_closed;
  HWND parent = nullptr;
};

// Tags a trace entry with the view's id, and with its label once one is known. For example
// {"call":"Stop"} on c2 labelled "bar" becomes {"call":"Stop","on":"c2","view":"bar"}.
json on(const ViewState& view, json entry) {
  entry["on"] = view.id;
  if (!view.label.empty()) entry["view"] = view.label;
  return entry;
}

// The guard every method of a view runs first: its thread, then its controller still open.
template <typename Self>
HRESULT view_guard(Self* self, const ViewState& view, const char* call) {
  // The thread check runs first, so a call from the wrong thread fails with that check's HRESULT
  // even when the view is also closed.
  if (HRESULT hr = self->check_thread(call); FAILED(hr)) return hr;
  if (!view.closed) return S_OK;
  // A call on a closed view is counted and traced before it is refused with ERROR_INVALID_STATE.
  count_after_close();
  trace(on(view, {{"call", call}, {"error", "closed"}}));
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

// Used as the first statement of a view method: it returns the guard's failure from the calling
// method and falls through on success. It relies on the class having a `view_` member.
#define VIEW_GUARD(call)                                                  \
  if (HRESULT guard = view_guard(this, *view_, call); FAILED(guard)) { \
    return guard;                                                         \
  }
// Gives Settings, WebView and Controller the `check_thread` that view_guard calls. It forwards to
// the base's on_thread.
template <typename Stub>
class ViewObject : public Object<Stub> {
 public:
  ViewObject(const char* kind, int levels) : Object<Stub>(kind, levels) {}
  HRESULT check_thread(const char* call) { return this->on_thread(call); }
};

// Passes 1 when older_runtime() holds, else the count it was given, as the `levels` argument of
// Object.
int levels_for(int all) { return older_runtime() ? 1 : all; }

// Formats the HRESULT as eight hex digits after 0x, such as E_FAIL as "0x80004005". The 16-byte
// buffer holds those ten characters and the terminator.
std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// The label a view's first page gives it: the bar's page is bar.html, the site view starts on
// the loading page.
std::string label_of(const std::string& uri) {
  const std::string local = "https://app.kesa.invalid/";
  // Any address outside the app's own origin is labelled "view".
  if (!uri.starts_with(local)) return "view";
  std::string page = uri.substr(local.size());
  // Query and fragment are cut first, so "bar.html?x=1" and "help.html#top" are matched by their
  // page alone.
  page = page.substr(0, page.find_first_of("?#"));
  if (page == "bar.html") return "bar";
  if (page.empty() || page == "index.html") return "site";
  // Any other page is labelled by its name before the first dot, so "help.html" gives "help".
  return page.substr(0, page.find('.'));
}

// The build's marks (__KESA_NAME__) a script still has: what nobody wrote over.
json build_marks(const std::string& script) {
  json out = json::array();
  // Each search resumes one past the last hit, so overlapping or repeated marks are all visited.
  for (size_t at = script.find("__KESA_"); at != std::string::npos; at = script.find("__KESA_", at + 1)) {
    // The search for the closing underscores starts after the seven-character prefix. A mark with
    // no closing "__" ends the scan, and any later marks are not reported.
    const size_t end = script.find("__", at + 7);
    if (end == std::string::npos) break;
    const std::string mark = script.substr(at, end + 2 - at);
    // A candidate is kept only if it is all capitals and underscores, and only once. So "x
    // __KESA_TITLE__ y __KESA_TITLE__" yields one entry, while a match that spans lowercase text
    // is skipped.
    if (mark.find_first_not_of("_ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0) == std::string::npos &&
        std::find(out.begin(), out.end(), mark) == out.end()) {
      out.push_back(mark);
    }
  }
  return out;
}

// The filters' wildcards: * any run of characters, ? one.
bool wildcard(std::string_view pattern, std::string_view text) {
  // An empty pattern matches only an empty text.
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // A '*' tries every split, from zero characters up to the whole rest. For example "*.png"
    // against "a.png" fails at skip 0 and succeeds at skip 1.
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (wildcard(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  // Otherwise one character must match, either literally or through '?', and the rest is matched
  // recursively.
  return !text.empty() && (pattern[0] == '?' || pattern[0] == text[0]) && wildcard(pattern.substr(1), text.substr(1));
}

template <typename Names>
int named(const json& value, const Names& names, int fallback) {
  // An integer is passed through unchecked. A string is looked up by position in `names`. Anything
  // else, or an unknown string, gives `fallback`. For example, "document" in RESOURCE_CONTEXTS
  // gives 1.
  if (value.is_number_integer()) return value.get<int>();
  if (!value.is_string()) return fallback;
  for (size_t i = 0; i < std::size(names); ++i) {
    if (value.get<std::string>() == names[i]) return static_cast<int>(i);
  }
  return fallback;
}

// The position of each name is the runtime's process-failed kind value, so "render_process_exited"
// is 1 and "browser_process_exited" is 0.
constexpr const char* PROCESS_FAILED_KINDS[] = {
    "browser_process_exited", "render_process_exited", "render_process_unresponsive", "frame_render_process_exited",
    "utility_process_exited", "sandbox_helper_process_exited", "gpu_process_exited", "ppapi_plugin_process_exited",
    "ppapi_broker_process_exited", "unknown_process_exited"};
// Indexed by the runtime's resource-context value, with "all" as 0. Traces clamp out-of-range
// values to the last entry, "other".
constexpr const char* RESOURCE_CONTEXTS[] = {"all",   "document", "stylesheet", "image",  "media",
                                             "font",  "script",   "xhr",        "fetch",  "texttrack",
                                             "eventsource", "websocket", "manifest", "signed_exchange", "ping",
                                             "csp_violation_report", "other"};
// Indexed by the kinds view_procedure derives from the four key messages, in the same order.
constexpr const char* KEY_KINDS[] = {"key_down", "key_up", "system_key_down", "system_key_up"};

// A page of `uri` has started in the view: the zoom kept for its site applies (after
// ContentLoading, as the runtime raises ZoomFactorChanged then). Defined with the controller.
void apply_site_zoom(const std::shared_ptr<ViewState>& view, const std::string& uri);

// ---- Settings ----

class Settings final : public ViewObject<Stub_ICoreWebView2Settings> {
 public:
  // Each controller's settings share its ViewState, so their getters and setters fail once it is
  // closed.
  explicit Settings(std::shared_ptr<ViewState> view) : ViewObject("settings", levels_for(chain_size)), view_(std::move(view)) {}

// Each setting is stored only once it has been put. A get before any put reports the default
// written beside the name, so IsPasswordAutosaveEnabled reads FALSE until set.
#define BOOL_SETTING(Name, initial)                               \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {    \
    VIEW_GUARD("get_" #Name);                                     \
    if (value == nullptr) return E_POINTER;                       \
    auto at = flags_.find(#Name);                                 \
    *value = at == flags_.end() ? (initial) : at->second;         \
    return S_OK;                                                  \
  }                                                               \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {     \
    VIEW_GUARD("put_" #Name);                                     \
    flags_[#Name] = value;                                        \
    trace(on(*view_, {{"call", "put_" #Name}, {"value", value != FALSE}})); \
    return S_OK;                                                  \
  }
  // Each line expands to a get_ and put_ override pair that answers for one setting of the
  // interface.
  BOOL_SETTING(IsScriptEnabled, TRUE)
  BOOL_SETTING(IsWebMessageEnabled, TRUE)
  BOOL_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  BOOL_SETTING(IsStatusBarEnabled, TRUE)
  BOOL_SETTING(AreDevToolsEnabled, TRUE)
  BOOL_SETTING(AreDefaultContextMenusEnabled, TRUE)
  BOOL_SETTING(AreHostObjectsAllowed, TRUE)
  BOOL_SETTING(IsZoomControlEnabled, TRUE)
  BOOL_SETTING(IsBuiltInErrorPageEnabled, TRUE)
  BOOL_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
  BOOL_SETTING(IsPasswordAutosaveEnabled, FALSE)
  BOOL_SETTING(IsGeneralAutofillEnabled, TRUE)
  BOOL_SETTING(IsPinchZoomEnabled, TRUE)
  BOOL_SETTING(IsSwipeNavigationEnabled, TRUE)
  BOOL_SETTING(IsReputationCheckingRequired, TRUE)
  BOOL_SETTING(IsNonClientRegionSupportEnabled, FALSE)
#undef BOOL_SETTING

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) override {
    VIEW_GUARD("get_UserAgent");
    return give(user_agent_, agent);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) override {
    VIEW_GUARD("put_UserAgent");
    // A null agent stores an empty string rather than failing.
    user_agent_ = agent != nullptr ? utf8(agent) : "";
    trace(on(*view_, {{"call", "put_UserAgent"}, {"value", user_agent_}}));
    return S_OK;
  }

 private:
  std::shared_ptr<ViewState> view_;
  // Keyed by the setting's name as written in BOOL_SETTING.
  std::map<std::string, BOOL> flags_;
  std::string user_agent_ =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
      "Safari/537.36 Edg/130.0.0.0";
};

// ---- The web view ----

std::vector<WebView*>& views() {
  // Every live web view, in the order made. find_view walks it newest-first, and the environment
  // walks it on a browser-process exit.
  static std::vector<WebView*> all;
  return all;
}

class Environment;

class WebView final : public ViewObject<Stub_ICoreWebView2> {
 public:
  // `hold` is the environment's own interface pointer, kept by hold_. That keeps the raw
  // `environment_` valid for as long as this view lives.
  WebView(std::shared_ptr<ViewState> view, Environment* environment, IUnknown* hold)
      : ViewObject("webview", levels_for(chain_size)), view_(std::move(view)), environment_(environment), hold_(hold) {
    // The settings share the view's state, so closing the controller also closes them.
    settings_ = make<Settings>(view_);
    views().push_back(this);
    view_->webview = this;
  }
  ~WebView() override {
    // Unregisters before the state's pointer is cleared, so neither the registry nor a posted step
    // can reach a destroyed view.
    std::erase(views(), this);
    view_->webview = nullptr;
  }

  const ViewState& state() const { return *view_; }
  Environment* environment() const { return environment_; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    VIEW_GUARD("get_Settings");
    if (settings == nullptr) return E_POINTER;
    return settings_.CopyTo(settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    VIEW_GUARD("get_Source");
    // Until a navigation commits, the source reads "about:blank".
    return give(source_.empty() ? "about:blank" : source_, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    VIEW_GUARD("Navigate");
    if (uri == nullptr) return E_POINTER;
    const std::string address = utf8(uri);
    if (address.find(':') == std::string::npos) {
      trace(on(*view_, {{"call", "Navigate"}, {"uri", address}, {"error", "not an absolute address"}}));
      return E_INVALIDARG;
    }
    // Only the view's first navigation names it. Later navigations leave the label as it is.
    if (view_->label.empty()) view_->label = label_of(address);
    start_navigation(address, false, "Navigate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    VIEW_GUARD("NavigateToString");
    // Only the length of the HTML is traced. The call is traced here, so start_navigation gets an
    // empty call name and adds no second entry.
    trace(on(*view_, {{"call", "NavigateToString"}, {"length", html != nullptr ? wcslen(html) : 0}}));
    start_navigation("about:blank", false, "");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    VIEW_GUARD("Reload");
    // Reload starts a fresh navigation with a new id rather than reusing the old one.
    start_navigation(source_.empty() ? "about:blank" : source_, false, "Reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    VIEW_GUARD("Stop");
    trace(on(*view_, {{"call", "Stop"}}));
    // The navigation still running ends, cancelled.
    if (current_ != 0) {
      // Zeroing current_ first makes alive() false for the old id, so its queued starting, load
      // and commit steps stop. Only the posted cancellation reaches the handlers.
      const UINT64 old = std::exchange(current_, 0);
      later([old](WebView& self) { self.complete(old, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    VIEW_GUARD("get_BrowserProcessId");
    if (id == nullptr) return E_POINTER;
    *id = 4242;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override {
    VIEW_GUARD("get_CanGoBack");
    if (v == nullptr) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override {
    VIEW_GUARD("get_CanGoForward");
    if (v == nullptr) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    VIEW_GUARD("get_DocumentTitle");
    return give("", title);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override {
    VIEW_GUARD("get_ContainsFullScreenElement");
    if (v == nullptr) return E_POINTER;
    *v = full_screen_element_ ? TRUE : FALSE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    VIEW_GUARD("AddScriptToExecuteOnDocumentCreated");
    if (script == nullptr) return E_POINTER;
    // Ids count up per view, from "script-1". The counter is never reused after a removal.
    const std::string id = "script-" + std::to_string(++last_script_);
    scripts_.push_back(id);
    trace(on(*view_, {{"call", "AddScriptToExecuteOnDocumentCreated"}, {"id", id}, {"length", wcslen(script)},
                      {"marks", build_marks(utf8(script))}}));
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    if (done) {
      // The completion is posted rather than invoked inside the call, so the handler runs after
      // this method returns. It captures the state, not the view.
      post([done, id, view = view_] {
        trace(on(*view, {{"completed", "AddScriptToExecuteOnDocumentCreated"}, {"id", id}}));
        done->Invoke(S_OK, utf16(id).c_str());
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    VIEW_GUARD("RemoveScriptToExecuteOnDocumentCreated");
    const std::string which = id != nullptr ? utf8(id) : "";
    std::erase(scripts_, which);
    trace(on(*view_, {{"call", "RemoveScriptToExecuteOnDocumentCreated"}, {"id", which}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    VIEW_GUARD("ExecuteScript");
    if (script == nullptr) return E_POINTER;
    const std::string text = utf8(script);
    // "overlay": the document's own scripts (the app's) have run: its DOM is ready.
    trace(on(*view_, {{"call", "ExecuteScript"}, {"length", text.size()}, {"head", text.substr(0, 120)},
                      {"tail", text.substr(text.size() > 200 ? text.size() - 200 : 0)}, {"source", source_},
                      {"overlay", dom_ready_}}));
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    // Without a handler the script is only traced.
    if (!done) return S_OK;
    // A page that does not answer runs no script until it answers again.
    if (hung_) {
      // Held handlers are invoked when raise_page_state sees "responsive". If the controller
      // closes first, close() drops them without invoking them.
      held_scripts_.push_back(done);
    } else {
      // Every script completes with the JSON result "null".
      post([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    VIEW_GUARD("PostWebMessageAsJson");
    if (message == nullptr) return E_POINTER;
    const std::string text = utf8(message);
    json entry = on(*view_, {{"call", "PostWebMessageAsJson"}, {"message", text}});
    // Parsing does not throw. Text that is not JSON is traced only as the raw message.
    if (auto parsed = json::parse(text, nullptr, false); !parsed.is_discarded()) entry["json"] = parsed;
    trace(entry);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    VIEW_GUARD("PostWebMessageAsString");
    if (message == nullptr) return E_POINTER;
    trace(on(*view_, {{"call", "PostWebMessageAsString"}, {"message", utf8(message)}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    VIEW_GUARD("AddWebResourceRequestedFilter");
    if (uri == nullptr) return E_POINTER;
    // Kept as pairs of pattern and context. filtered() treats context 0 ("all") as matching every
    // context.
    filters_.emplace_back(utf8(uri), static_cast<int>(context));
    trace(on(*view_, {{"call", "AddWebResourceRequestedFilter"}, {"uri", utf8(uri)},
                      {"context", RESOURCE_CONTEXTS[std::min<size_t>(context, std::size(RESOURCE_CONTEXTS) - 1)]}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    VIEW_GUARD("RemoveWebResourceRequestedFilter");
    if (uri == nullptr) return E_POINTER;
    // Only an entry with the same pattern and the same context is removed. Removing with a
    // different context leaves the filter in place.
    std::erase(filters_, std::pair(utf8(uri), static_cast<int>(context)));
    return S_OK;
  }

// Each line below defines an add_ and remove_ override pair that guards the view and then forwards
// to the named Event member.
#define EVENT(Name, Handler, member)                                                                   \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {     \
    VIEW_GUARD("add_" #Name);                                                                          \
    return member.add(handler, token);                                                                 \
  }                                                                                                    \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                     \
    VIEW_GUARD("remove_" #Name);                                                                       \
    return member.remove(token);                                                                       \
  }
  EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
  EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_navigation_starting_)
  EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_)
  EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_)
  EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_)
  EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
  EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested_)
  EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, window_close_)
  EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting_)
  EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, dom_content_loaded_)
  EVENT(ServerCertificateErrorDetected, ICoreWebView2ServerCertificateErrorDetectedEventHandler, certificate_error_)
  EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_requested_)
  EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frame_created_)
  EVENT(NotificationReceived, ICoreWebView2NotificationReceivedEventHandler, notification_received_)

  // ---- What the site's pages ask beside navigations ----

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    VIEW_GUARD("AddWebResourceRequestedFilterWithRequestSourceKinds");
    if (uri == nullptr) return E_POINTER;
    // A zero kinds mask could never match a source in covered(), so it is refused.
    if (kinds == 0) return E_INVALIDARG;
    // The kinds are kept as a bit mask and tested against the request's source value in covered().
    sourced_filters_.push_back({utf8(uri), static_cast<int>(context), static_cast<unsigned>(kinds)});
    trace(on(*view_, {{"call", "AddWebResourceRequestedFilterWithRequestSourceKinds"}, {"uri", utf8(uri)},
                      {"context", RESOURCE_CONTEXTS[std::min<size_t>(context, std::size(RESOURCE_CONTEXTS) - 1)]},
                      {"kinds", static_cast<unsigned>(kinds)}}));
    return S_OK;
  }

  // {"raise": "permission", "kind": "notifications", "uri": ..., "frame": "ad"}: raised first on
  // the frame (made, with FrameCreated, when first named), then on the view unless the frame's
  // handlers set Handled.
  void raise_permission(const json& action) {
    // The uri defaults to the current source. The kind defaults to "notifications", and an unknown
    // name falls back to 4.
    const std::string uri = action.value("uri", source_);
    const int kind = named(action.value("kind", json("notifications")), PERMISSION_KINDS, 4);
    auto args = make<PermissionArgs>(uri, kind, action.value("user", true));
    // The kind is wrapped with % 13 before it indexes the names for the trace.
    json entry = on(*view_, {{"event", "PermissionRequested"}, {"uri", uri}, {"kind", PERMISSION_KINDS[kind % 13]}});
    if (action.contains("frame")) {
      const std::string name = action.value("frame", "");
      // operator[] inserts an empty ComPtr for a new name, and that empty pointer is what marks
      // the frame as first named.
      auto& frame = frames_[name];
      if (!frame) {
        frame = make<Frame>(name);
        auto created = make<FrameCreatedArgs>(frame);
        // FrameCreated is raised before the permission asks on the new frame, so a handler can
        // subscribe to the frame's own event in time.
        frame_created_.raise(static_cast<ICoreWebView2*>(this), created.Get());
        trace(on(*view_, {{"event", "FrameCreated"}, {"name", name}}));
      }
      frame->ask(args.Get());
      entry["frame"] = name;
    }
    // The view's event fires only if the frame left Handled unset. A frame that is not named
    // always gives way to the view.
    if (!args->handled()) permission_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    entry.update(args->traced());
    trace(entry);
  }

  // {"raise": "notification", "title": ..., "body": ...}: the page shows a notification.
  void raise_notification(const json& action) {
    auto notification = make<Notification>(action.value("title", ""), action.value("body", ""));
    const std::string origin = source_.substr(0, source_.find('/', source_.find("//") + 2));
    auto args = make<NotificationArgs>(notification, origin);
    notification_received_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    trace(on(*view_, {{"event", "NotificationReceived"}, {"title", action.value("title", "")}, {"handled", args->handled()}}));
  }

  // {"raise": "fetch", "uri": ..., "headers": {...}, "source": "document" | "shared_worker" |
  // "service_worker", "cross_origin_frame": bool}: a page's request that is no navigation.
  void raise_fetch(const json& action) {
    // Positions 1, 2 and 4 are the source-kind bit values, which covered() tests with &. Position
    // 3 is an unused slot.
    static constexpr const char* SOURCES[] = {"none", "document", "shared_worker", "", "service_worker"};
    const std::string uri = action.value("uri", "");
    // The context defaults to "fetch", position 8, when none is given.
    const int source = named(action.value("source", json("document")), SOURCES, 1);
    const int context = named(action.value("context", json("fetch")), RESOURCE_CONTEXTS, 8);
    json entry = on(*view_, {{"event", "WebResourceRequested"}, {"uri", uri}, {"source", source >= 0 && source < 5 ? SOURCES[source] : "other"}});
    // A request that no filter covers is traced as unfiltered, and no handler sees it.
    if (!covered(uri, context, source, action.value("cross_origin_frame", false))) {
      entry["filtered"] = false;
      trace(entry);
      return;
    }
    auto args = make<WebResourceRequestedArgs>(uri, context, action.value("headers", json::object()), source);
    resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    // The response is null in the trace when no handler set one.
    entry["response"] = args->response() ? *args->response() : json(nullptr);
    trace(entry);
  }
  EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler, full_screen_changed_)

  // The controller closed: every handler let go, as the runtime does.
  void close() {
    // Every event list is emptied, so no handler can be called once the controller has shut.
    navigation_completed_.clear();
    navigation_starting_.clear();
    frame_navigation_starting_.clear();
    content_loading_.clear();
    source_changed_.clear();
    new_window_.clear();
    web_message_.clear();
    process_failed_.clear();
    resource_requested_.clear();
    window_close_.clear();
    download_starting_.clear();
    dom_content_loaded_.clear();
    certificate_error_.clear();
    permission_requested_.clear();
    frame_created_.clear();
    notification_received_.clear();
    // Each frame drops its own handlers before the map lets go of the frames.
    for (auto& [name, frame] : frames_) frame->clear();
    frames_.clear();
    full_screen_changed_.clear();
    // Zeroing current_ and hung_ makes every queued navigation step and hang report stop at its
    // next check.
    current_ = 0;
    hung_ = false;
    held_scripts_.clear();
  }

  // ---- What the scenario raises ----

  void raise(const json& action) {
    // Dispatches one scenario action by its "raise" name. An unknown name is traced as an error
    // and does nothing more.
    const std::string what = action.value("raise", "");
    if (what == "web_message") {
      raise_web_message(action);
    } else if (what == "navigate") {
      // A scenario navigation defaults to user-initiated. It is traced by the NavigationStarting
      // that follows, not as a call.
      start_navigation(action.value("uri", "about:blank"), action.value("user", true), "");
    } else if (what == "frame_navigation") {
      // A frame navigation takes an id from the shared counter but never becomes current_, so it
      // starts no load.
      auto args = make<NavigationStartingArgs>(action.value("uri", "about:blank"), ++last_navigation(),
                                               action.value("user", true), false);
      frame_navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.Get());
      trace(on(*view_, {{"event", "FrameNavigationStarting"}, {"uri", action.value("uri", "")}, {"cancel", args->cancel()}}));
    } else if (what == "new_window") {
      auto args = make<NewWindowArgs>(action.value("uri", "about:blank"), action.value("user", true));
      new_window_.raise(static_cast<ICoreWebView2*>(this), args.Get());
      trace(on(*view_, {{"event", "NewWindowRequested"}, {"uri", action.value("uri", "")}, {"handled", args->handled()},
                        {"new_window", args->new_window()}}));
    } else if (what == "resource") {
      // The context defaults to "other", position 16. The status that request() returns is not
      // used here.
      request(action.value("uri", ""), named(action.value("context", json("other")), RESOURCE_CONTEXTS, 16));
    } else if (what == "process_failed") {
      raise_process_failed(action);
    } else if (what == "download") {
      raise_download(action);
    } else if (what == "permission") {
      raise_permission(action);
    } else if (what == "notification") {
      raise_notification(action);
    } else if (what == "fetch") {
      raise_fetch(action);
    } else if (what == "full_screen_element" || what == "unresponsive" || what == "responsive") {
      raise_page_state(action);
    } else if (what == "window_close") {
      // WindowCloseRequested carries no args object.
      window_close_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
      trace(on(*view_, {{"event", "WindowCloseRequested"}}));
    } else {
      trace({{"error", "unknown action"}, {"action", action}});
    }
  }

  // DownloadStarting (ICoreWebView2_4), then the download's end after "after_ms" unless it
  // was cancelled: "end" "completed" (the default) or "interrupted" with a "reason" (a number,
  // or "file_no_space", "network_failed", "user_canceled").
  void raise_download(const json& action) {
    const std::string uri = action.value("uri", "https://kesa.localhost:8443/file.zip");
    // The default path is the Downloads folder plus the uri's last segment, so ".../file.zip" is
    // saved as "file.zip" there.
    const std::string path = action.value("path", "C:\\users\\kesa\\Downloads\\" + uri.substr(uri.find_last_of('/') + 1));
    auto operation = make<DownloadOperation>(uri, path);
    auto args = make<DownloadStartingArgs>(operation, path);
    download_starting_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    trace(on(*view_, {{"event", "DownloadStarting"}, {"uri", uri}, {"cancel", args->cancel()}, {"handled", args->handled()},
                      {"path", args->path()}}));
    // A handler that sets Cancel stops the download before any end is posted.
    if (args->cancel()) return;
    static const std::map<std::string, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON> reasons{
        {"file_no_space", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE},
        {"network_failed", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED},
        {"user_canceled", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED}};
    // Any "end" other than "completed" interrupts the download.
    const bool completed = action.value("end", "completed") == "completed";
    auto reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
    // A numeric reason is used unchecked. A known name is mapped. Anything else, or no reason,
    // gives FILE_FAILED.
    if (const json r = action.value("reason", json(nullptr)); r.is_number_integer()) {
      reason = static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(r.get<int>());
    } else if (r.is_string() && reasons.contains(r.get<std::string>())) {
      reason = reasons.at(r.get<std::string>());
    }
    // The end comes after_ms later, 100 by default, through the download operation, which the
    // posted step keeps alive.
    post([operation, completed, reason] {
      operation->end(completed ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                     completed ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE : reason);
    }, action.value("after_ms", 100u));
  }

  // The page's own states the window answers to:
  //   {"raise": "full_screen_element", "value": true}  an element enters (false: leaves) full
  //        screen, ContainsFullScreenElementChanged
  //   {"raise": "unresponsive", "reports": 3, "every_ms": 3000}  the renderer stops answering:
  //        ProcessFailed (render_process_unresponsive) now and every every_ms, `reports` in all;
  //        scripts run only once it answers again
  //   {"raise": "responsive"}  it answers again: the scripts held run, the reports stop
  void raise_page_state(const json& action) {
    const std::string what = action.value("raise", "");
    if (what == "full_screen_element") {
      const bool value = action.value("value", true);
      // Raising the state the element is already in does nothing and raises no event.
      if (value == full_screen_element_) return;
      full_screen_element_ = value;
      trace(on(*view_, {{"event", "ContainsFullScreenElementChanged"}, {"value", value}}));
      full_screen_changed_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    } else if (what == "unresponsive") {
      hung_ = true;
      // Each hang gets a new generation number, so reports still queued from an earlier hang stop
      // at their next check.
      const int hang = ++hangs_;
      report_hang(hang, action.value("reports", 1), action.value("every_ms", 3000u));
    } else {
      hung_ = false;
      // Bumping the generation here stops the current hang's reports as well.
      ++hangs_;
      trace(on(*view_, {{"event", "responsive"}, {"held_scripts", held_scripts_.size()}}));
      // The held list is swapped out before the completions are posted, so a script run meanwhile
      // starts a fresh list.
      for (auto& done : std::exchange(held_scripts_, {})) post([done] { done->Invoke(S_OK, L"null"); });
    }
  }

  void report_hang(int hang, int left, unsigned every_ms) {
    // A report is sent only while this same hang lasts and reports are left. With reports 3 and
    // every_ms 3000, ProcessFailed comes at 0, 3000 and 6000 ms and then stops.
    if (!hung_ || hang != hangs_ || left <= 0) return;
    raise_process_failed({{"kind", "render_process_unresponsive"}});
    // The step captures the state, not the view. A view destroyed or closed by then sends no more
    // reports.
    post([view = view_, hang, left, every_ms] {
      if (view->webview != nullptr && !view->closed) view->webview->report_hang(hang, left - 1, every_ms);
    }, every_ms);
  }

  void raise_process_failed(const json& action) {
    // The kind defaults to render_process_exited (1). reason and exit_code both default to 1.
    const int kind = named(action.value("kind", json("render_process_exited")), PROCESS_FAILED_KINDS, 1);
    auto args = make<ProcessFailedArgs>(kind, action.value("reason", 1), action.value("exit_code", 1));
    args->set_frames(action.value("frames", json::array()));
    // A frame's process takes no navigation of the page with it, nor does a page that is slow.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      // Other kinds drop the running navigation: its queued steps see alive() false, and it never
      // completes.
      current_ = 0;
    }
    process_failed_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    // The kind is clamped to 9 for the trace's name only.
    trace(on(*view_, {{"event", "ProcessFailed"}, {"kind", PROCESS_FAILED_KINDS[std::min<size_t>(kind, 9)]}}));
  }

 private:
  // One counter for every view in the process, so navigation ids never repeat across views.
  static UINT64& last_navigation() {
    static UINT64 id = 0;
    return id;
  }

  // A step for navigation `id` still applies only while the view is open and `id` is still its
  // current navigation.
  bool alive(UINT64 id) const { return !view_->closed && current_ == id; }

  // A step of this view from the message loop, if the view still lives then.
  void later(std::function<void(WebView&)> step, unsigned delay_ms = 0) {
    // The step holds the shared state, not the view. If the view has been destroyed by the time
    // the step runs, the step is dropped.
    post([view = view_, step = std::move(step)] {
      if (view->webview == nullptr) return;
      // The extra reference keeps the view alive through the step, even if a handler it raises
      // releases the last outside reference.
      ComPtr<WebView> keep(view->webview);
      step(*view->webview);
    }, delay_ms);
  }

  void raise_web_message(const json& action) {
    const std::string source = action.value("source", source_);
    std::string text;
    std::optional<std::string> string;
    if (action.contains("string")) {
      // A "string" message is kept as plain text for the args and JSON-encoded for the trace. For
      // example, hi becomes "\"hi\"". Without one, "json" is dumped, and an action with neither
      // gives "null".
      string = action["string"].get<std::string>();
      text = json(*string).dump();
    } else {
      text = action.value("json", json(nullptr)).dump();
    }
    BOOL enabled = TRUE;
    // The view's own setting decides: a message is dropped while IsWebMessageEnabled is off.
    settings_->get_IsWebMessageEnabled(&enabled);
    if (!enabled) {
      trace(on(*view_, {{"event", "WebMessageReceived"}, {"dropped", "web messages are off"}, {"message", text}}));
      return;
    }
    auto args = make<WebMessageArgs>(source, text, string);
    trace(on(*view_, {{"event", "WebMessageReceived"}, {"source", source}, {"message", text}}));
    web_message_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  }

  // Whether a filter the adapter added covers the address.
  bool filtered(const std::string& uri, int context) const {
    return std::ranges::any_of(filters_, [&](const auto& filter) {
      // A filter matches when its context is 0 ("all") or equals the request's, and its pattern
      // wildcard-matches the whole address.
      return (filter.second == 0 || filter.second == context) && wildcard(filter.first, uri);
    });
  }

  // Plain filters cover the documents of the page and its same-origin frames; the filters with
  // source kinds also those of frames of other origins, and workers, as their kinds say.
  bool covered(const std::string& uri, int context, int source, bool cross_origin_frame) const {
    // Plain filters count only for the document itself (source 1) in a same-origin frame. Every
    // other source needs a sourced filter whose kind bits include it.
    if (source == 1 && !cross_origin_frame && filtered(uri, context)) return true;
    return std::ranges::any_of(sourced_filters_, [&](const auto& f) {
      return (f.context == 0 || f.context == context) && (f.kinds & static_cast<unsigned>(source)) != 0 && wildcard(f.uri, uri);
    });
  }

  // The response's status, 0 when no handler answered, -1 when no filter covers the address.
  int request(const std::string& uri, int context) {
    // Only the plain filters are checked here.
    if (!filtered(uri, context)) return -1;
    auto args = make<WebResourceRequestedArgs>(uri, context);
    resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    json entry = on(*view_, {{"event", "WebResourceRequested"}, {"uri", uri},
                             {"context", RESOURCE_CONTEXTS[std::min<size_t>(context, 16)]}});
    entry["response"] = args->response() ? *args->response() : json(nullptr);
    trace(entry);
    // The status comes from the args after the handlers ran, 0 when none set a response.
    return args->status();
  }

  void start_navigation(const std::string& uri, bool user, const char* call) {
    const UINT64 id = ++last_navigation();
    // An empty call name skips this trace, for callers that have already traced their own entry.
    if (*call != '\0') trace(on(*view_, {{"call", call}, {"uri", uri}, {"id", id}}));
    // A navigation still running ends, cancelled, as the new one starts.
    if (current_ != 0) {
      const UINT64 old = current_;
      later([old](WebView& self) { self.complete(old, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
    }
    // The new id becomes current before the cancellation runs. The cancelled navigation's
    // completion therefore leaves current_ alone, since complete() clears it only on a match.
    current_ = id;
    later([uri, id, user](WebView& self) { self.starting(uri, id, user); });
  }

  void starting(const std::string& uri, UINT64 id, bool user) {
    // The starting step is posted, so Navigate returns before NavigationStarting is raised, as the
    // runtime does.
    if (!alive(id)) return;
    auto args = make<NavigationStartingArgs>(uri, id, user, false);
    navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    trace(on(*view_, {{"event", "NavigationStarting"}, {"uri", uri}, {"id", id}, {"cancel", args->cancel()},
                      {"scripts", scripts_.size()}}));
    // Checked again after the handlers: a handler that navigated, stopped or closed the view has
    // made this navigation stale.
    if (!alive(id)) return;
    if (args->cancel()) {
      // A cancelled navigation completes unsuccessfully with OPERATION_CANCELED, posted as a
      // separate step.
      current_ = 0;
      later([id](WebView& self) { self.complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
      return;
    }
    later([uri, id](WebView& self) { self.load(uri, id); });
  }

  // The document: from the adapter's handler when a filter covers it, else as the scenario's
  // "pages" say (a page loads unless a rule gives it an error).
  void load(const std::string& uri, UINT64 id) {
    if (!alive(id)) return;
    int error = 0;
    int http = 200;
    // The document is offered as context 1 ("document") to the adapter's filters first.
    const int status = request(uri, 1);
    if (!alive(id)) return;
    // A filter matched but no handler set a response. For the app's own host this is a
    // name-resolution failure. Any other host commits with error 0 and HTTP status 0.
    if (status == 0) {
      // Nothing answered for an address no name server knows.
      error = uri.starts_with("https://app.kesa.invalid/") ? COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED : 0;
      http = 0;
    } else if (status > 0) {
      // A handler's response status becomes the HTTP status.
      http = status;
    } else {
      // With no filter, the first "pages" rule whose prefix starts the address decides. No
      // matching rule means a plain 200.
      for (const auto& rule : scenario().value("pages", json::array())) {
        if (uri.starts_with(rule.value("prefix", std::string("\x01")))) {
          if (page_rule(rule, uri, id)) return;
          error = rule.value("error", 0);
          // A rule with an error but no http_status gets 0. A rule with neither gets 200.
          http = rule.value("http_status", error != 0 ? 0 : 200);
          break;
        }
      }
    }
    commit(uri, id, error, http);
  }

  // A page's rule that is more than a status; true when it has taken the navigation over.
  //   "stall": true       the server never answers: nothing more comes
  //   "download": true    the answer is a file: the navigation ends aborted (9), the page
  //                       before stays, and DownloadStarting follows
  //   "certificate": PEM  the server's certificate is one the runtime does not trust:
  //                       ServerCertificateErrorDetected; the page loads only when the
  //                       handler says ALWAYS_ALLOW, else the runtime's error page (status 5)
  bool page_rule(const json& rule, const std::string& uri, UINT64 id) {
    // A stalled page commits nothing and never completes. current_ keeps its id until another
    // navigation, a stop or a close.
    if (rule.value("stall", false)) {
      trace(on(*view_, {{"note_page", "stalled"}, {"uri", uri}, {"id", id}}));
      return true;
    }
    if (rule.value("download", false)) {
      // The aborted completion and the download are posted together. The download is raised only
      // while the navigation is still current.
      later([id, uri](WebView& self) {
        if (!self.alive(id)) return;
        self.complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0);
        self.raise_download({{"uri", uri}, {"after_ms", 100}});
      });
      return true;
    }
    if (rule.contains("certificate")) {
      auto args = make<CertificateErrorArgs>(uri, rule.value("certificate", ""));
      // Whether any handler was registered is read before raising, for the trace.
      const bool handled = !certificate_error_.empty();
      certificate_error_.raise(static_cast<ICoreWebView2*>(this), args.Get());
      const bool allowed = args->action() == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW;
      trace(on(*view_, {{"event", "ServerCertificateErrorDetected"}, {"uri", uri}, {"handlers", handled},
                        {"action", static_cast<int>(args->action())}}));
      // A handler that navigated or closed during the event has made this load stale, so it is
      // dropped.
      if (!alive(id)) return true;
      commit(uri, id, allowed ? 0 : COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, allowed ? 200 : 0);
      return true;
    }
    return false;
  }

  // The document arrives: an HTTP answer (error 0) is the server's page, whatever its status;
  // no answer (error) is the runtime's own error page.
  void commit(const std::string& uri, UINT64 id, int error, int http) {
    // An HTTP status of 400 or more still loads the server's page, but the navigation reports
    // failure. For example, 404 commits with success false and error 0.
    const bool success = error == 0 && http < 400;
    const bool error_page = error != 0;
    // The source changes at once, so get_Source reports the new address before SourceChanged is
    // raised.
    source_ = uri;
    dom_ready_ = false;
    later([id, success, error, http, error_page](WebView& self) {
      if (!self.alive(id)) return;
      auto changed = make<SourceChangedArgs>(true);
      trace(on(*self.view_, {{"event", "SourceChanged"}, {"uri", self.source_}}));
      self.source_changed_.raise(static_cast<ICoreWebView2*>(&self), changed.Get());
      if (!self.alive(id)) return;
      auto loading = make<ContentLoadingArgs>(id, error_page);
      trace(on(*self.view_, {{"event", "ContentLoading"}, {"id", id}, {"error_page", error_page}}));
      self.content_loading_.raise(static_cast<ICoreWebView2*>(&self), loading.Get());
      // Site zoom is applied only after ContentLoading, and only while the navigation is still
      // current.
      if (self.alive(id)) apply_site_zoom(self.view_, self.source_);
      // The DOM is ready some time later ("dom_ms", 0: next in the queue), then the
      // navigation completes.
      self.later([id, success, error, http](WebView& again) {
        if (!again.alive(id)) return;
        again.dom_ready(id);
        if (again.alive(id)) again.complete(id, success, error, http);
      }, scenario().value("dom_ms", 0u));
    });
  }

  void dom_ready(UINT64 id) {
    // DOMContentLoaded fires once per document and never for a navigation older than the last one
    // loaded.
    if (view_->closed || dom_ready_ || last_loaded_ > id) return;
    last_loaded_ = id;
    dom_ready_ = true;
    auto args = make<DomContentLoadedArgs>(id);
    trace(on(*view_, {{"event", "DOMContentLoaded"}, {"id", id}, {"handlers", !dom_content_loaded_.empty()}}));
    dom_content_loaded_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  }

  void complete(UINT64 id, bool success, int error, int http) {
    if (view_->closed) return;
    // A completion for an older id leaves the current navigation running.
    if (current_ == id) current_ = 0;
    auto args = make<NavigationCompletedArgs>(id, success, error, http);
    trace(on(*view_, {{"event", "NavigationCompleted"}, {"id", id}, {"success", success}, {"web_error_status", error}}));
    navigation_completed_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  }

  std::shared_ptr<ViewState> view_;
  Environment* environment_;
  // Released with the view, so the environment outlives every view it made.
  ComPtr<IUnknown> hold_;  // the environment, alive as long as its views
  ComPtr<Settings> settings_;
  std::string source_;
  // The id of the navigation in progress, 0 when there is none. alive() compares posted steps
  // against it.
  UINT64 current_ = 0;
  int last_script_ = 0;
  std::vector<std::string> scripts_;
  // Pattern and context pairs from AddWebResourceRequestedFilter. Duplicates are kept, and one
  // removal erases them all.
  std::vector<std::pair<std::string, int>> filters_;
  struct SourcedFilter {
    std::string uri;
    int context;
    unsigned kinds;
  };
  std::vector<SourcedFilter> sourced_filters_;
  // Frames created by raise_permission, keyed by the name the scenario gave them.
  std::map<std::string, ComPtr<Frame>> frames_;
  Event<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  Event<ICoreWebView2FrameCreatedEventHandler> frame_created_;
  Event<ICoreWebView2NotificationReceivedEventHandler> notification_received_;
  Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting_, frame_navigation_starting_;
  Event<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Event<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Event<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
  Event<ICoreWebView2WindowCloseRequestedEventHandler> window_close_;
  Event<ICoreWebView2DownloadStartingEventHandler> download_starting_;
  Event<ICoreWebView2DOMContentLoadedEventHandler> dom_content_loaded_;
  Event<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificate_error_;
  bool dom_ready_ = false;  // the current document's DOMContentLoaded has come
  // The highest navigation id whose DOM became ready. dom_ready refuses older ids.
  UINT64 last_loaded_ = 0;
  Event<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_;
  bool full_screen_element_ = false;
  bool hung_ = false;
  int hangs_ = 0;  // a hang's reports stop when another begins or it ends
  std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> held_scripts_;

 public:
  // Read by the controller on Ctrl+wheel. A setting never put reads TRUE.
  bool zoom_control() {
    BOOL on = TRUE;
    settings_->get_IsZoomControlEnabled(&on);
    return on != FALSE;
  }
};

// ---- The controller and its child window ----

class Controller;
// The window class of the controllers' child windows, registered once by the first Controller.
constexpr wchar_t VIEW_CLASS[] = L"KesaWebView2Double";
LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class Controller final : public ViewObject<Stub_ICoreWebView2Controller> {
 public:
  Controller(std::shared_ptr<ViewState> view, ComPtr<WebView> webview)
      : ViewObject("controller", levels_for(chain_size)), view_(std::move(view)), webview_(std::move(webview)) {
    // The static initializer registers the class on the first construction only. The result is not
    // checked.
    static const ATOM registered = [] {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = view_procedure;
      c.hInstance = GetModuleHandleW(nullptr);
      c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      c.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
      c.lpszClassName = VIEW_CLASS;
      return RegisterClassExW(&c);
    }();
    (void)registered;
    // The child starts at zero size in the parent recorded by the environment. It stays invisible
    // until put_Bounds sizes it.
    view_->window = CreateWindowExW(0, VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0,
                                    0, view_->parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    // A new child goes below its siblings; the runtime's window comes up above them when it is
    // made (later than the call, and again after a remake).
    SetWindowPos(view_->window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The controller pointer is stored in the window's user data. view_procedure finds it there,
    // and shut() clears it before the window is destroyed.
    SetWindowLongPtrW(view_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Above its siblings, as a new window is on Windows (Wine may link a new child lower).
    SetWindowPos(view_->window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Set last, so that apply_site_zoom and focus steps reach the controller only once its window
    // exists.
    view_->controller = this;
  }
  ~Controller() override {
    // Close runs when the last reference goes, as the reference says.
    if (!view_->closed) shut("released");
    view_->controller = nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    VIEW_GUARD("get_IsVisible");
    if (visible == nullptr) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    VIEW_GUARD("put_IsVisible");
    visible_ = visible;
    // SW_SHOWNA shows the window without activating it, so showing a view does not take focus.
    ShowWindow(view_->window, visible ? SW_SHOWNA : SW_HIDE);
    trace(on(*view_, {{"call", "put_IsVisible"}, {"value", visible != FALSE}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    VIEW_GUARD("get_Bounds");
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    VIEW_GUARD("put_Bounds");
    bounds_ = bounds;
    // The rect is converted to a position and size. For example, {10,20,110,70} becomes a 100x50
    // window at (10,20).
    SetWindowPos(view_->window, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    trace(on(*view_, {{"call", "put_Bounds"}, {"rect", {bounds.left, bounds.top, bounds.right, bounds.bottom}}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override {
    VIEW_GUARD("get_ZoomFactor");
    if (factor == nullptr) return E_POINTER;
    *factor = zoom_;
    return S_OK;
  }
  // Updated at once and kept for the page's site, with no ZoomFactorChanged.
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
    VIEW_GUARD("put_ZoomFactor");
    // Zero and negative factors are refused and leave the zoom unchanged.
    if (factor <= 0) return E_INVALIDARG;
    zoom_ = factor;
    // The new factor is saved under the current source's site, so later pages of that site open at
    // it.
    keep_site_zoom();
    trace(on(*view_, {{"call", "put_ZoomFactor"}, {"value", factor}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    VIEW_GUARD("get_ParentWindow");
    if (parent == nullptr) return E_POINTER;
    *parent = view_->parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    VIEW_GUARD("put_ParentWindow");
    view_->parent = parent;
    // The child window is moved under the new parent, and the state records it for
    // get_ParentWindow and report_windows.
    SetParent(view_->window, parent);
    trace(on(*view_, {{"call", "put_ParentWindow"}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    VIEW_GUARD("NotifyParentWindowPositionChanged");
    trace(on(*view_, {{"call", "NotifyParentWindowPositionChanged"}}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    VIEW_GUARD("MoveFocus");
    trace(on(*view_, {{"call", "MoveFocus"}, {"reason", static_cast<int>(reason)}}));
    // Focus moves to the child window, which raises GotFocus through view_procedure.
    SetFocus(view_->window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Only the thread is checked, not closed, so that a second Close can succeed.
    if (HRESULT guard = check_thread("Close"); FAILED(guard)) return guard;
    // Closing again (after the browser process closed it, say) does nothing and is no fault.
    if (view_->closed) {
      trace(on(*view_, {{"call", "Close"}, {"again", true}}));
      return S_OK;
    }
    shut("Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    VIEW_GUARD("get_CoreWebView2");
    if (webview == nullptr) return E_POINTER;
    *webview = static_cast<ICoreWebView2*>(webview_.Get());
    webview_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override {
    VIEW_GUARD("get_DefaultBackgroundColor");
    if (colour == nullptr) return E_POINTER;
    *colour = colour_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    VIEW_GUARD("put_DefaultBackgroundColor");
    colour_ = colour;
    trace(on(*view_, {{"call", "put_DefaultBackgroundColor"}, {"argb", {colour.A, colour.R, colour.G, colour.B}}}));
    // The window is repainted so that paint() shows the new colour.
    InvalidateRect(view_->window, nullptr, TRUE);
    return S_OK;
  }

  EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, got_focus_)
  EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, lost_focus_)
  EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, accelerator_key_)
  EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, zoom_changed_)
#undef EVENT

  // ---- Zoom, kept per site as the runtime keeps it (a run's profile outlives its views) ----

  // Ctrl+wheel over the view's window: a step of zoom unless zoom control is off.
  void wheel(bool ctrl, int delta) {
    // A closed controller ignores the wheel. view_procedure may still deliver a message that was
    // already queued.
    if (view_->closed) return;
    const bool zooms = ctrl && webview_->zoom_control();
    if (zooms) {
      // Each notch multiplies or divides the zoom by 1.1, whatever the size of the delta. 1.0 goes
      // to 1.1 and then 1.21 up, or to about 0.909 down.
      zoom_ = delta > 0 ? zoom_ * 1.1 : zoom_ / 1.1;
      keep_site_zoom();
    }
    trace(on(*view_, {{"event", "MouseWheel"}, {"ctrl", ctrl}, {"delta", delta}, {"zoom", zoom_}}));
    // The event is raised after the trace, and only when the zoom changed.
    if (zooms) zoom_changed("wheel");
  }

  // A page started: the zoom kept for its site, if another.
  void site_zoom(const std::string& uri) {
    const auto kept = site_zooms().find(site_of(uri));
    // A site with no saved zoom opens at 1.0. The event is raised only when that differs from the
    // current zoom.
    const double zoom = kept == site_zooms().end() ? 1.0 : kept->second;
    if (view_->closed || zoom == zoom_) return;
    zoom_ = zoom;
    zoom_changed("site");
  }

  static std::map<std::string, double>& site_zooms() {
    // Allocated once, at first use, and kept for the whole run. It is seeded from the scenario's
    // "zoom" object of site-to-factor pairs.
    static std::map<std::string, double>* kept = [] {
      auto* out = new std::map<std::string, double>;
      const json kept_before = scenario().value("zoom", json::object());
      for (const auto& [site, zoom] : kept_before.items()) (*out)[site] = zoom.get<double>();
      return out;
    }();
    return *kept;
  }

  // ---- From the child window and the scenario ----

  void focus_changed(bool got) {
    // Posted, so the focus events reach the handlers outside the window message that caused them.
    // A controller closed or destroyed by then raises nothing.
    post([view = view_, got] {
      if (view->closed || view->controller == nullptr) return;
      ComPtr<Controller> self(view->controller);
      trace(on(*view, {{"event", got ? "GotFocus" : "LostFocus"}}));
      (got ? self->got_focus_ : self->lost_focus_).raise(static_cast<ICoreWebView2Controller*>(self.Get()),
                                                          static_cast<IUnknown*>(nullptr));
    });
  }

  // A key as the runtime hands it over: raised, and kept from the page when handled.
  bool key(int kind, UINT virtual_key, LPARAM lparam) {
    if (view_->closed) return false;
    // Raised synchronously, so the handler's Handled decides whether the key still reaches the
    // page.
    auto args = make<AcceleratorKeyArgs>(kind, virtual_key, lparam);
    accelerator_key_.raise(static_cast<ICoreWebView2Controller*>(this), args.Get());
    // kind & 3 keeps any kind within the four names.
    trace(on(*view_, {{"event", "AcceleratorKeyPressed"}, {"kind", KEY_KINDS[kind & 3]}, {"key", virtual_key},
                      {"handled", args->handled()}}));
    return args->handled();
  }

  // Closed from outside: the browser process ended.
  void end(const char* why) {
    // Safe to call again: a controller that is already closed ignores it.
    if (!view_->closed) shut(why);
  }

  void paint(HDC dc) {
    RECT area;
    GetClientRect(view_->window, &area);
    // The background is the controller's default colour with alpha ignored. Text shows the view's
    // id and label, such as "c1 bar".
    HBRUSH brush = CreateSolidBrush(RGB(colour_.R, colour_.G, colour_.B));
    FillRect(dc, &area, brush);
    // The brush is deleted after use so that every paint does not leave one behind.
    DeleteObject(brush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(220, 220, 220));
    const std::wstring text = utf16(view_->id + " " + view_->label);
    TextOutW(dc, 4, 2, text.c_str(), static_cast<int>(text.size()));
  }

 private:
  void shut(const char* why) {
    // The closed flag is set first, so every guard and posted step refuses from here on, even
    // while the handlers below run.
    view_->closed = true;
    trace(on(*view_, {{"call", why}}));
    // The web view drops its handlers before the controller's own events are cleared.
    webview_->close();
    got_focus_.clear();
    lost_focus_.clear();
    accelerator_key_.clear();
    zoom_changed_.clear();
    if (IsWindow(view_->window)) {
      // The user data is cleared before DestroyWindow, so the messages sent during destruction no
      // longer reach this controller.
      SetWindowLongPtrW(view_->window, GWLP_USERDATA, 0);
      DestroyWindow(view_->window);
    }
    view_->window = nullptr;
    // on_closed is swapped out before it runs, so the environment is told once even if shut were
    // entered again.
    if (auto closed = std::exchange(view_->on_closed, nullptr)) closed();
  }

  static std::string site_of(const std::string& uri) {
    const size_t scheme = uri.find("://");
    // An address with no scheme is its own site. "about:blank" therefore keeps its own zoom entry.
    if (scheme == std::string::npos) return uri;
    return uri.substr(0, uri.find('/', scheme + 3));
  }
  void keep_site_zoom() {
    LPWSTR source = nullptr;
    // The site comes from the view's Source, which is "about:blank" before any commit. get_Source
    // fails once the view is closed, so a closed view saves nothing.
    if (SUCCEEDED(webview_->get_Source(&source)) && source != nullptr) {
      site_zooms()[site_of(utf8(source))] = zoom_;
      // The string given by get_Source is freed with CoTaskMemFree.
      CoTaskMemFree(source);
    }
  }
  void zoom_changed(const char* by) {
    trace(on(*view_, {{"event", "ZoomFactorChanged"}, {"zoom", zoom_}, {"by", by}}));
    zoom_changed_.raise(static_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
  }

  std::shared_ptr<ViewState> view_;
  ComPtr<WebView> webview_;
  double zoom_ = 1.0;
  Event<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  // Opaque white. The fields are A, R, G, B in the order that put_DefaultBackgroundColor traces
  // them.
  COREWEBVIEW2_COLOR colour_{255, 255, 255, 255};
  Event<ICoreWebView2FocusChangedEventHandler> got_focus_, lost_focus_;
  Event<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_;
};

bool accelerator(UINT key) {
  // Bit 0x8000 of GetKeyState is set while the key is down. Any key pressed with Ctrl or Alt
  // counts as an accelerator.
  const bool held = (GetKeyState(VK_CONTROL) & 0x8000) != 0 || (GetKeyState(VK_MENU) & 0x8000) != 0;
  // F1 to F24 and Escape count on their own. Other plain keys go to DefWindowProc and raise no
  // event.
  return held || (key >= VK_F1 && key <= VK_F24) || key == VK_ESCAPE;
}

LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* controller = reinterpret_cast<Controller*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before the constructor stores the controller, or after shut() clears it,
  // take the default path.
  if (controller == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      controller->paint(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      controller->focus_changed(message == WM_SETFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      // A click gives the view focus, which comes back as WM_SETFOCUS.
      SetFocus(window);
      return 0;
    case WM_MOUSEWHEEL: {
      // The reference keeps the controller alive while a ZoomFactorChanged handler might release
      // it.
      ComPtr<Controller> keep(controller);
      controller->wheel((GET_KEYSTATE_WPARAM(wparam) & MK_CONTROL) != 0, GET_WHEEL_DELTA_WPARAM(wparam));
      return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
      const UINT key = static_cast<UINT>(wparam);
      if (!accelerator(key)) break;
      // The kind follows the order of KEY_KINDS: key down 0, key up 1, system key down 2, system
      // key up 3.
      const int kind = message == WM_KEYDOWN ? 0 : message == WM_KEYUP ? 1 : message == WM_SYSKEYDOWN ? 2 : 3;
      ComPtr<Controller> keep(controller);
      // A handled key is swallowed here. An unhandled one falls through to DefWindowProc.
      if (controller->key(kind, key, lparam)) return 0;
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void apply_site_zoom(const std::shared_ptr<ViewState>& view, const std::string& uri) {
  // A view whose controller is gone keeps its zoom unchanged.
  if (view->controller == nullptr) return;
  ComPtr<Controller> keep(view->controller);
  view->controller->site_zoom(uri);
}

// ---- The environment ----

// Folders whose browser process has not ended yet (after BROWSER_PROCESS_EXITED, until the
// environment's BrowserProcessExited).
std::vector<std::string>& held_folders() {
  // A folder may appear more than once. Each exit removes only one entry.
  static std::vector<std::string> held;
  return held;
}

class Environment final : public Object<Stub_ICoreWebView2Environment> {
 public:
  // Each environment registers itself, so a posted exit step can tell whether it still lives.
  explicit Environment(std::string folder) : Object("environment", levels_for(chain_size)), folder_(std::move(folder)) {
    environments().push_back(this);
  }
  ~Environment() override { std::erase(environments(), this); }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    THREAD_GUARD("CreateCoreWebView2Controller");
    if (handler == nullptr) return E_POINTER;
    // Attempts are counted across every environment in the run. The scenario's "controller" rule
    // is matched against this count.
    const int attempt = ++attempts();
    trace({{"call", "CreateCoreWebView2Controller"}, {"attempt", attempt}});
    // A parent that is not a window is refused at once, without posting anything.
    if (!IsWindow(parent)) return E_INVALIDARG;
    const json rule = scenario().value("controller", json::object());
    HRESULT failure = S_OK;
    if (rule.contains("fail") && covers(rule, attempt)) failure = parse_hresult(rule["fail"]);
    // The delay applies only to attempts the rule covers.
    const unsigned delay = covers(rule, attempt) ? rule.value("delay_ms", 0u) : 0u;
    // An environment whose browser process has exited fails every later creation, in the
    // completion, whatever "where" says.
    if (dead_) failure = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // With "where": "call" a covered failure is returned from the call itself, and the handler is
    // never invoked.
    if (FAILED(failure) && rule.value("where", "completion") == "call" && !dead_) {
      trace({{"failed", "CreateCoreWebView2Controller"}, {"attempt", attempt}, {"hresult", hresult_text(failure)}});
      return failure;
    }
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    // The completion holds the environment. The parent is checked again because it may have been
    // destroyed during the delay.
    post([self = ComPtr<Environment>(this), done, parent, failure, attempt] {
      if (FAILED(failure)) {
        trace({{"failed", "CreateCoreWebView2Controller"}, {"attempt", attempt}, {"hresult", hresult_text(failure)}, {"in", "completion"}});
        done->Invoke(failure, nullptr);
        return;
      }
      if (!IsWindow(parent)) {
        trace({{"failed", "CreateCoreWebView2Controller"}, {"attempt", attempt}, {"why", "the parent window is gone"}});
        done->Invoke(E_ABORT, nullptr);
        return;
      }
      auto state = std::make_shared<ViewState>();
      // Ids count across every environment: c1, c2 in order of successful creation.
      state->id = "c" + std::to_string(++made());
      state->parent = parent;
      // The raw pointer is safe because the web view holds the environment for as long as the view
      // lives.
      state->on_closed = [environment = self.Get()] { environment->controller_closed(); };
      auto webview = make<WebView>(state, self.Get(), static_cast<ICoreWebView2Environment*>(self.Get()));
      auto controller = make<Controller>(state, webview);
      // Kept so that controller_closed can tell when every controller of this environment has
      // shut.
      self->states_.push_back(state);
      trace({{"completed", "CreateCoreWebView2Controller"}, {"attempt", attempt}, {"on", state->id}});
      done->Invoke(S_OK, controller.Get());
    }, delay);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    THREAD_GUARD("CreateWebResourceResponse");
    if (response == nullptr) return E_POINTER;
    *response = make<WebResourceResponse>(content, status, reason != nullptr ? utf8(reason) : "",
                                          headers != nullptr ? utf8(headers) : "")
                    .Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    THREAD_GUARD("get_BrowserVersionString");
    // The version string follows the runtime that older_runtime selects.
    return give(older_runtime() ? "86.0.616.0" : "130.0.2849.80", version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override {
    THREAD_GUARD("add_NewBrowserVersionAvailable");
    return new_version_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    THREAD_GUARD("remove_NewBrowserVersionAvailable");
    return new_version_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    THREAD_GUARD("add_BrowserProcessExited");
    return browser_exited_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    THREAD_GUARD("remove_BrowserProcessExited");
    return browser_exited_.remove(token);
  }

  // The browser process ends: every view hears ProcessFailed and is closed by it; the folder
  // stays held (a new environment on it fails) until BrowserProcessExited, browser_exit_ms later.
  void browser_process_exited(const json& action) {
    // A second exit, or one raised after a normal shutdown has started, is ignored.
    if (dead_) return;
    dead_ = true;
    exiting_ = true;
    // Held until exited() runs, so make_environment on the same folder fails in the meantime.
    held_folders().push_back(folder_);
    // Iterates a copy, because a view released during the loop removes itself from the registry.
    for (auto* view : std::vector<WebView*>(views())) {
      if (view->environment() != this || view->state().closed) continue;
      // Both references keep the view and the controller alive while the handlers might release
      // them.
      ComPtr<WebView> keep(view);
      view->raise_process_failed(action);
      if (Controller* controller = view->state().controller) {
        ComPtr<Controller> hold(controller);
        // The controller is shut after its view has raised ProcessFailed, and it reports the exit
        // as the reason.
        controller->end("closed by the browser process's exit");
      }
    }
    exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
  }

  // A normal shutdown: the last controller closed.
  void controller_closed() {
    // A normal exit waits until every controller this environment made has closed, and happens at
    // most once.
    if (exiting_ || std::ranges::any_of(states_, [](const auto& s) { return !s->closed; })) return;
    exiting_ = true;
    exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
  }

 private:
  static int& attempts() {
    static int n = 0;
    return n;
  }
  static int& made() {
    static int n = 0;
    return n;
  }

  static std::vector<Environment*>& environments() {
    static std::vector<Environment*> all;
    return all;
  }

  // The waiting step keeps nothing alive: an environment let go of meanwhile hears nothing.
  void exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    // The step holds only the raw pointer. It raises the event only if the environment is still in
    // the registry when it runs.
    post([self = this, folder = folder_, kind] {
      // One entry for the folder is released whether or not the environment still lives.
      if (auto at = std::ranges::find(held_folders(), folder); at != held_folders().end()) held_folders().erase(at);
      trace({{"event", "BrowserProcessExited"}, {"kind", kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL ? "normal" : "failed"},
             {"folder", folder}});
      if (std::ranges::find(environments(), self) == environments().end()) return;
      ComPtr<Environment> keep(self);
      auto args = make<BrowserExitedArgs>(kind);
      self->browser_exited_.raise(static_cast<ICoreWebView2Environment*>(self), args.Get());
    }, scenario().value("browser_exit_ms", 200));
  }

  std::string folder_;
  // dead_ marks a failed browser process and refuses new controllers. exiting_ keeps both exit
  // paths from raising BrowserProcessExited twice.
  bool dead_ = false, exiting_ = false;
  std::vector<std::shared_ptr<ViewState>> states_;
  Event<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_;
  Event<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited_;
};

#pragma GCC diagnostic pop

WebView* find_view(const json& action) {
  // A non-empty "on" id decides on its own. Otherwise a label picks by label, and with neither the
  // newest open view is taken.
  const std::string label = action.value("view", "");
  const std::string id = action.value("on", "");
  // The newest open view of that label or name.
  for (auto it = views().rbegin(); it != views().rend(); ++it) {
    const ViewState& s = (*it)->state();
    if (s.closed) continue;
    if ((!id.empty() && s.id == id) || (id.empty() && (label.empty() || s.label == label))) return *it;
  }
  return nullptr;
}

}  // namespace

HRESULT make_environment(const std::string& folder, ComPtr<ICoreWebView2Environment>* out) {
  // A folder still held after a browser-process exit is refused until BrowserProcessExited has
  // run.
  if (std::ranges::find(held_folders(), folder) != held_folders().end()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  auto environment = make<Environment>(folder);
  *out = ComPtr<ICoreWebView2Environment>(static_cast<ICoreWebView2Environment*>(environment.Get()));
  return S_OK;
}

void report_windows() {
  // Each distinct live parent of an open view is reported once, in the order of the views.
  std::vector<HWND> parents;
  for (auto* view : views()) {
    HWND parent = view->state().parent;
    if (!view->state().closed && IsWindow(parent) && std::ranges::find(parents, parent) == parents.end()) parents.push_back(parent);
  }
  auto name = [](HWND window) -> json {
    if (window == nullptr) return nullptr;
    for (auto* view : views()) {
      // A view's own child window is named by its id. Any other window is named by its class, and
      // no window gives null.
      if (view->state().window == window) return view->state().id;
    }
    wchar_t text[128];
    const int n = GetClassNameW(window, text, 128);
    return utf8(std::wstring(text, static_cast<size_t>(std::max(n, 0))).c_str());
  };
  json out = json::array();
  for (HWND parent : parents) {
    json children = json::array();
    // GW_CHILD and then GW_HWNDNEXT walk the children from the top of the z-order down, so the
    // report lists them top first.
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(child, &r);
      // Screen coordinates are mapped into the parent's client coordinates, the two points of the
      // RECT converted together.
      MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      children.push_back({{"window", name(child)}, {"rect", {r.left, r.top, r.right, r.bottom}}, {"visible", IsWindowVisible(child) != FALSE}});
    }
    out.push_back(children);
  }
  trace({{"report", "windows"}, {"parents", out}, {"focus", name(GetFocus())}});
}

json parent_children() {
  json out = json::array();
  // Only the parent of the newest view is listed, by the class names of its children in z-order.
  HWND parent = views().empty() ? nullptr : views().back()->state().parent;
  if (parent == nullptr || !IsWindow(parent)) return out;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64];
    const int n = GetClassNameW(child, name, 64);
    // A failed GetClassNameW returns 0 and gives an empty name.
    out.push_back(utf8(std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0).c_str()));
  }
  return out;
}

bool raise_on_view(const json& action) {
  WebView* view = find_view(action);
  // Returns false when no open view matches. Otherwise the view is kept alive while the action
  // runs.
  if (view == nullptr) return false;
  ComPtr<WebView> keep(view);
  const std::string what = action.value("raise", "");
  if (what == "process_failed" &&
      named(action.value("kind", json("render_process_exited")), PROCESS_FAILED_KINDS, 1) == 0) {
    view->environment()->browser_process_exited(action);
  } else if (what == "wheel") {
    // {"raise": "wheel", "view": "bar", "ctrl": true, "delta": 120}: as the mouse sends it.
    HWND window = view->state().window;
    // A view whose child window is gone cannot take the wheel.
    if (window == nullptr) return false;
    // The wheel goes through the window's procedure, as real input would. It defaults to Ctrl held
    // and a delta of 120.
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(action.value("ctrl", true) ? MK_CONTROL : 0, action.value("delta", 120)), 0);
  } else if (what == "accelerator_key") {
    Controller* controller = view->state().controller;
    if (controller == nullptr) return false;
    ComPtr<Controller> hold(controller);
    // The key is raised on the controller directly, bypassing the accelerator() check that real
    // key messages go through.
    controller->key(named(action.value("kind", json("key_down")), KEY_KINDS, 0), action.value("key", 0u),
                    action.value("lparam", 1));
  } else {
    view->raise(action);
  }
  return true;
}

}  // namespace webview2_double
