// The event args the double raises, and the objects they carry (web resource request and
// response, deferral, download). What the adapter sets on them is read back for the trace.
#pragma once

#include <optional>
#include <string>

#include "double.h"
#include "page_args.h"

namespace webview2_double {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The window thread only; refused and counted otherwise.
#define THREAD_GUARD(call)                                          \
  if (HRESULT guard = on_thread(call); FAILED(guard)) return guard;

// Parses raw header text made of "Name: value" lines split by CRLF into a JSON object for the
// trace. Lines without a colon are skipped. Leading spaces of the value are dropped, and the name
// is kept as is. A repeated name keeps its last value. Example: "A: 1\r\nB:2" gives {"A": "1",
// "B": "2"}, and empty text gives {}.
inline json headers_of(const std::string& text) {
  json out = json::object();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (const size_t colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      out[line.substr(0, colon)] = value;
    }
    // Steps past the CRLF. After the last line, end equals text.size(), so at goes beyond the size
    // and the loop stops.
    at = end + 2;
  }
  return out;
}

// Runs its callback at most once: the first Complete on the window thread calls it, and later
// calls just return S_OK.
class Deferral final : public Object<Stub_ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : Object("deferral"), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    THREAD_GUARD("Deferral.Complete");
    // exchange empties done_ before the call, so a second Complete finds nothing to run, even one
    // made from inside the callback. The moved-out callback is destroyed once it returns, which
    // releases whatever it captured.
    if (done_) std::exchange(done_, nullptr)();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// Getters answer from any thread; only put_Cancel is thread-checked. cancel() lets the double
// read, once the handlers return, whether one of them asked to cancel.
class NavigationStartingArgs final : public Object<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, UINT64 id, bool user, bool redirected)
      : Object("args"), uri_(std::move(uri)), id_(id), user_(user), redirected_(redirected) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return set(v, user_); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return set(v, redirected_); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return set(v, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    THREAD_GUARD("put_Cancel");
    // Any nonzero BOOL counts as true.
    cancel_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancel() const { return cancel_; }

 private:
  // Shared by the BOOL getters: it maps the bool to TRUE or FALSE, or refuses a null out pointer
  // with E_POINTER.
  static HRESULT set(BOOL* out, bool value) {
    if (out == nullptr) return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
  }
  std::string uri_;
  UINT64 id_;
  // cancel_ starts false, so the navigation goes on unless a handler sets it.
  bool user_, redirected_, cancel_ = false;
};

// Read-only values fixed at construction; no setter is thread-checked because there is none.
class ContentLoadingArgs final : public Object<Stub_ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(UINT64 id, bool error_page) : Object("args"), id_(id), error_page_(error_page) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = error_page_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool error_page_;
};

class SourceChangedArgs final : public Object<Stub_ICoreWebView2SourceChangedEventArgs> {
 public:
  explicit SourceChangedArgs(bool new_document) : Object("args"), new_document_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = new_document_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool new_document_;
};

class NavigationCompletedArgs final : public Object<Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(UINT64 id, bool success, int status, int http)
      : Object("args"), id_(id), success_(success), status_(status), http_(http) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = success_ ? TRUE : FALSE;
    return S_OK;
  }
  // The stored int is cast as is to the enum, with no range check.
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    if (v == nullptr) return E_POINTER;
    *v = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* v) override {
    if (v == nullptr) return E_POINTER;
    *v = http_;
    return S_OK;
  }

 private:
  UINT64 id_;
  bool success_;
  int status_, http_;
};

// Its headers as the action gave them ({"Referer": ...}); only read through get_Headers.
class WebResourceRequest final : public Object<Stub_ICoreWebView2WebResourceRequest> {
 public:
  explicit WebResourceRequest(std::string uri, json headers = json::object())
      : Object("request"), uri_(std::move(uri)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  // Defined at the end of asks_args.h, where HttpRequestHeaders is declared.
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;
  // The method is always "GET". get_Content below succeeds with a null stream, which stands for a
  // request without a body.
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give("GET", method); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }

 private:
  std::string uri_;
  json headers_;
};

// Holds the stream, status, reason and raw header text it was made with; nothing here changes them
// after construction.
class WebResourceResponse final : public Object<Stub_ICoreWebView2WebResourceResponse> {
 public:
  // content_ is a ComPtr, so it takes its own reference to the stream, which may be null.
  WebResourceResponse(IStream* content, int status, std::string reason, std::string headers)
      : Object("response"), content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give(reason_, reason); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = content_.Get();
    // The caller gets its own reference, as COM out parameters do. A null stream comes back as
    // null with S_OK.
    if (*content != nullptr) (*content)->AddRef();
    return S_OK;
  }

  // Builds the trace entry from the status, the reason and the headers split by headers_of.
  // "bytes" holds the stream's size and is added only when a stream exists and Stat succeeds.
  // STATFLAG_NONAME keeps Stat from allocating a name that would then need freeing.
  json traced() const {
    json out{{"status", status_}, {"reason", reason_}, {"headers", headers_of(headers_)}};
    STATSTG stat{};
    if (content_ && SUCCEEDED(content_->Stat(&stat, STATFLAG_NONAME))) out["bytes"] = stat.cbSize.QuadPart;
    return out;
  }
  int status() const { return status_; }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::string reason_, headers_;
};

// Owns a request built from the uri and headers. The response stays empty until a handler calls
// put_Response, and the double reads it back through response() and status() after the handlers.
class WebResourceRequestedArgs final : public Object<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // source: a COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS value, the document's by default.
  WebResourceRequestedArgs(std::string uri, int context, json headers = json::object(), int source = 1)
      : Object("args"), request_(make<WebResourceRequest>(std::move(uri), std::move(headers))), context_(context),
        source_(source) {}
  HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    THREAD_GUARD("get_Request");
    if (request == nullptr) return E_POINTER;
    // CopyTo adds a reference for the caller.
    return request_.CopyTo(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    THREAD_GUARD("get_Response");
    if (response == nullptr) return E_POINTER;
    *response = response_.Get();
    if (*response != nullptr) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    THREAD_GUARD("put_Response");
    // Replaces any earlier response; a null pointer clears it.
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (context == nullptr) return E_POINTER;
    *context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context_);
    return S_OK;
  }
  // The response the handler gave, as the trace shows it; only the double's own responses.
  std::optional<json> response() const {
    if (!response_) return std::nullopt;
    // dynamic_cast tells the double's own WebResourceResponse apart from any other object
    // implementing the interface. Only the double's own can be traced in detail; any other is
    // marked "foreign".
    auto* ours = dynamic_cast<WebResourceResponse*>(response_.Get());
    if (ours == nullptr) return json{{"foreign", true}};
    return ours->traced();
  }
  int status() const {
    // Gives 0 when there is no response or it is not the double's own, since dynamic_cast of null
    // also yields null.
    auto* ours = dynamic_cast<WebResourceResponse*>(response_.Get());
    return ours != nullptr ? ours->status() : 0;
  }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  int context_;
  int source_;
};

// string is nullopt when the message has no string form; the JSON text is always present.
class WebMessageArgs final : public Object<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::string source, std::string json_text, std::optional<std::string> string)
      : Object("args"), source_(std::move(source)), json_(std::move(json_text)), string_(std::move(string)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    THREAD_GUARD("WebMessage.get_Source");
    return give(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* text) override {
    THREAD_GUARD("get_WebMessageAsJson");
    return give(json_, text);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    THREAD_GUARD("TryGetWebMessageAsString");
    if (text == nullptr) return E_POINTER;
    // Without a string form, the out pointer is nulled and E_INVALIDARG is returned.
    if (!string_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return give(*string_, text);
  }

 private:
  std::string source_, json_;
  std::optional<std::string> string_;
};

// lparam is the raw keyboard message lParam, kept whole; get_PhysicalKeyStatus splits it into
// fields.
class AcceleratorKeyArgs final : public Object<Stub_ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  AcceleratorKeyArgs(int kind, UINT key, LPARAM lparam) : Object("args"), kind_(kind), key_(key), lparam_(lparam) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    if (key == nullptr) return E_POINTER;
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    if (lparam == nullptr) return E_POINTER;
    *lparam = static_cast<INT>(lparam_);
    // Truncated to INT.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    if (status == nullptr) return E_POINTER;
    // Uses the standard keyboard lParam layout: bits 0–15 repeat count, 16–23 scan code, 24
    // extended key, 29 context (Alt) code, 30 previous key state, 31 transition. Example:
    // 0xC0380001 gives repeat 1, scan code 0x38, extended 0, menu 0, was down 1, released 1.
    status->RepeatCount = static_cast<UINT32>(lparam_ & 0xffff);
    status->ScanCode = static_cast<UINT32>((lparam_ >> 16) & 0xff);
    status->IsExtendedKey = (lparam_ >> 24) & 1;
    status->IsMenuKeyDown = (lparam_ >> 29) & 1;
    status->WasKeyDown = (lparam_ >> 30) & 1;
    status->IsKeyReleased = (lparam_ >> 31) & 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (handled == nullptr) return E_POINTER;
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    THREAD_GUARD("AcceleratorKey.put_Handled");
    handled_ = handled != FALSE;
    return S_OK;
  }
  // Read by the double after the handlers return, to see whether the key was taken.
  bool handled() const { return handled_; }

 private:
  int kind_;
  UINT key_;
  LPARAM lparam_;
  bool handled_ = false;
};

class ProcessFailedArgs final : public Object<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  ProcessFailedArgs(int kind, int reason, int exit_code)
      : Object("args"), kind_(kind), reason_(reason), exit_code_(exit_code) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    if (reason == nullptr) return E_POINTER;
    *reason = static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
    if (code == nullptr) return E_POINTER;
    *code = exit_code_;
    return S_OK;
  }
  // The frames of a frame's process that ended: [{"name": ..., "source": ...}, ...].
  HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) override {
    if (frames == nullptr) return E_POINTER;
    // Builds a new collection from frames_ on each call. A missing "name" or "source" becomes an
    // empty string, and the default empty array gives an empty collection.
    std::vector<ComPtr<FrameInfo>> infos;
    for (const auto& f : frames_) infos.push_back(make<FrameInfo>(f.value("name", ""), f.value("source", "")));
    *frames = make<FrameCollection>(std::move(infos)).Detach();
    return S_OK;
  }
  // Frames set here are what any later get_FrameInfosForFailedProcess reports.
  void set_frames(json frames) { frames_ = std::move(frames); }

 private:
  int kind_, reason_, exit_code_;
  json frames_ = json::array();
};

class NewWindowArgs final : public Object<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string uri, bool user) : Object("args"), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    THREAD_GUARD("NewWindow.put_Handled");
    handled_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    THREAD_GUARD("put_NewWindow");
    // Only whether a non-null window was given is recorded; the pointer itself is neither kept nor
    // referenced.
    new_window_ = window != nullptr;
    return S_OK;
  }
  bool handled() const { return handled_; }
  bool new_window() const { return new_window_; }

 private:
  std::string uri_;
  bool user_, handled_ = false, new_window_ = false;
};

class BrowserExitedArgs final : public Object<Stub_ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit BrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) : Object("args"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (id == nullptr) return E_POINTER;
    *id = 4242;
    return S_OK;
  }

 private:
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
};

// A download as the runtime runs it: in progress until the scenario's end comes.
class DownloadOperation final : public Object<Stub_ICoreWebView2DownloadOperation> {
 public:
  // path is the starting result file path; DownloadStartingArgs::put_ResultFilePath can replace it
  // through set_path.
  DownloadOperation(std::string uri, std::string path) : Object("download"), uri_(std::move(uri)), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) override {
    THREAD_GUARD("add_StateChanged");
    return state_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
    THREAD_GUARD("remove_StateChanged");
    return state_changed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return give(path_, path); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
    if (reason == nullptr) return E_POINTER;
    *reason = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    THREAD_GUARD("DownloadOperation.Cancel");
    // The call is traced on every use, even after the download has ended, but end changes state
    // only while the download is in progress.
    trace({{"call", "DownloadOperation.Cancel"}, {"uri", uri_}});
    end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    return S_OK;
  }
  void set_path(std::string path) { path_ = std::move(path); }
  // Finishes the download once; later calls, from Cancel or from the scenario, return at once. It
  // stores the state and reason and traces a StateChanged entry, where any state other than
  // completed is written as "interrupted". It then raises StateChanged with this as sender and
  // null args, and drops all handlers, since no further change can come.
  void end(COREWEBVIEW2_DOWNLOAD_STATE state, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    state_ = state;
    reason_ = reason;
    trace({{"event", "StateChanged"}, {"uri", uri_}, {"state", state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? "completed" : "interrupted"},
           {"reason", static_cast<int>(reason)}});
    state_changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
    state_changed_.clear();
  }

 private:
  std::string uri_, path_;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  Event<ICoreWebView2StateChangedEventHandler> state_changed_;
};

// Shares its DownloadOperation with the adapter; the double reads cancel(), handled() and path()
// after the handlers.
class DownloadStartingArgs final : public Object<Stub_ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadStartingArgs(ComPtr<DownloadOperation> operation, std::string path)
      : Object("args"), operation_(std::move(operation)), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    THREAD_GUARD("get_DownloadOperation");
    if (operation == nullptr) return E_POINTER;
    *operation = operation_.Get();
    // The caller gets its own reference to the same operation, so changes made later by end reach
    // it.
    operation_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = cancel_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    THREAD_GUARD("DownloadStarting.put_Cancel");
    cancel_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return give(path_, path); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    THREAD_GUARD("put_ResultFilePath");
    // A null path becomes the empty string. The new path is pushed into the operation so both
    // objects report the same result path.
    path_ = path != nullptr ? utf8(path) : "";
    operation_->set_path(path_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    THREAD_GUARD("DownloadStarting.put_Handled");
    handled_ = v != FALSE;
    return S_OK;
  }
  bool cancel() const { return cancel_; }
  bool handled() const { return handled_; }
  const std::string& path() const { return path_; }

 private:
  ComPtr<DownloadOperation> operation_;
  std::string path_;
  bool cancel_ = false, handled_ = false;
};

#pragma GCC diagnostic pop

}  // namespace webview2_double
