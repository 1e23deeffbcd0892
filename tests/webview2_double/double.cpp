// A double of the WebView2 runtime: a WebView2Loader.dll of the tests' own, put beside Kesa.exe
// in a scratch folder so that the adapter (src/shell/win32/webview2/) runs unchanged under
// Wine. It plays what the WebView2 reference says the runtime does, as far as the adapter
// relies on it, and records what the adapter does.
//
// What it encodes
// - Every completion and event comes later, from the window thread's message loop (a hidden
//   message window of the double), one per message, never inside the call that caused it and
//   never inside another callback: a message loop run inside a callback holds them back (and
//   the trace says {"note": "nested message loop inside a callback"}).
// - A call from another thread than the one that made the first environment fails with
//   RPC_E_WRONG_THREAD; a call on a closed controller, its web view or its settings fails with
//   HRESULT_FROM_WIN32(ERROR_INVALID_STATE). Both are counted. Close lets go of every handler.
// - Each controller owns a real child window of its parent, made when its creation completes
//   and put on top of its siblings then: bounds, visibility, z-order and focus are Wine's own.
//   GotFocus/LostFocus come from that window's focus; Ctrl/Alt combinations, F-keys and Esc
//   pressed in it raise AcceleratorKeyPressed.
// - Navigate: NavigationStarting (a navigation id; Cancel honoured, then NavigationCompleted
//   with OPERATION_CANCELED), then the document is asked through WebResourceRequested when a
//   filter covers it (no response for https://app.kesa.invalid: HOST_NAME_NOT_RESOLVED), then
//   SourceChanged, ContentLoading (IsErrorPage when no HTTP answer came: the runtime's own
//   error page), DOMContentLoaded (ICoreWebView2_2) and NavigationCompleted (an HTTP answer of
//   400 or more is unsuccessful, with its HttpStatusCode). A new navigation, or Stop, cancels
//   the one still running. AddScriptToExecuteOnDocumentCreated completes later with an id.
// - "older" profile: ICoreWebView2_2 and up, ICoreWebView2Environment2 and up,
//   ICoreWebView2Settings2 and up and ICoreWebView2Controller2 and up answer E_NOINTERFACE.
// - BROWSER_PROCESS_EXITED is raised on every view of the environment, each then closed by
//   it (Close again is no fault); the user-data folder stays held (a new environment on it
//   completes with ERROR_INVALID_STATE) until the environment raises BrowserProcessExited
//   (kind failed) browser_exit_ms later. Once every controller of an environment is closed,
//   BrowserProcessExited (kind normal) comes browser_exit_ms later.
// Everything else answers E_NOTIMPL (generated stubs) or E_NOINTERFACE.
//
// Environment variables
//   KESA_WEBVIEW2_DOUBLE_SCENARIO  the scenario, a JSON file (none: every default)
//   KESA_WEBVIEW2_DOUBLE_TRACE     the trace, JSON lines appended as they happen
//   KESA_WEBVIEW2_DOUBLE_INBOX     a file the double polls every 50 ms; each complete line is one
//                                  action, as in the scenario's "events"
//
// Scenario (every key optional)
//   {"profile": "current" | "older",
//    "runtime": "missing",                     the version query fails: no runtime
//    "environment": {"fail": "0x80070005", "times": 1, "where": "call" | "completion"},
//    "controller":  {"fail": -2147024891,  "times": 1, "where": "call" | "completion"},
//                                              the first `times` attempts fail with that HRESULT;
//                                              "first": n starts at attempt n, "delay_ms": n
//                                              holds those attempts' completions back
//    "pages": [{"prefix": "https://kesa.localhost:8443/x", "error": 7, "http_status": 0}],
//                                              documents no filter covers: the first rule whose
//                                              prefix matches gives a web error status (0: none),
//                                              or "stall": true (never answered), "download": true
//                                              (aborted, 9, then DownloadStarting), "certificate":
//                                              PEM (ServerCertificateErrorDetected first)
//    "dom_ms": 0,                              how long after ContentLoading the DOM is ready
//    "browser_exit_ms": 200,
//    "events": [ACTION with a trigger, ...]}
//   A trigger is {"after": {...}} (fires after the first trace line that has every key and
//   value given, e.g. {"event": "NavigationCompleted", "view": "site"}) or {"at_ms": n} (n ms
//   after the first environment is asked for), plus optional "delay_ms" and "times" (1).
//
// Actions (scenario events and inbox lines); "view": "site" | "bar" or "on": "c1" picks the
// newest open view so named
//   {"raise": "web_message", "view": "bar", "json": {...}}   or "string": "..."; "source" is
//                                              the view's address unless given
//   {"raise": "accelerator_key", "view": "site", "key": 122, "kind": "key_down", "lparam": 1}
//   {"raise": "process_failed", "view": "site", "kind": "render_process_exited" | 0..9,
//    "reason": 1, "exit_code": 1, "frames": [{"name": "", "source": "..."}]}
//                                              browser_process_exited: every view, see above;
//                                              frames: FrameInfosForFailedProcess
//   {"raise": "navigate", "view": "site", "uri": "...", "user": true}   a page's own navigation
//   {"raise": "frame_navigation" | "new_window", "view": "site", "uri": "...", "user": true}
//   {"raise": "resource", "view": "bar", "uri": "...", "context": "script"}
//   {"raise": "window_close", "view": "site"}
//   {"raise": "download", "view": "site", "uri": "...", "path": "C:\\...", "end": "completed" |
//    "interrupted", "reason": "file_no_space" | "network_failed" | "user_canceled" | n,
//    "after_ms": 100}                          DownloadStarting, then the download's end
//   {"raise": "fetch", "view": "site", "uri": "...", "headers": {"Referer": "..."}, "source":
//    "document" | "shared_worker" | "service_worker", "cross_origin_frame": true}   a page's
//                                              request that is no navigation: plain filters cover
//                                              the documents of the page and its same-origin
//                                              frames, filters with source kinds what they name
//   {"raise": "permission", "view": "site", "kind": "notifications" | "camera" | ..., "uri": "...",
//    "frame": "ad"}                            PermissionRequested, first on the named frame (made,
//                                              with FrameCreated, when first named), then on the
//                                              view unless the frame's handlers set Handled
//   {"raise": "notification", "view": "site", "title": "...", "body": "..."}   NotificationReceived
//   {"raise": "full_screen_element", "view": "site", "value": true}   an element of the page
//                                              enters (false: leaves) full screen
//   {"raise": "unresponsive", "view": "site", "reports": 3, "every_ms": 3000}   the page stops
//                                              answering: ProcessFailed (render_process_unresponsive)
//                                              now and every every_ms, `reports` in all; scripts
//                                              complete only after {"raise": "responsive"}
//   {"raise": "wheel", "view": "bar", "ctrl": true, "delta": 120}   the mouse wheel over the
//                                              view's window; with Ctrl it zooms unless zoom
//                                              control is off. The zoom is kept per site for the
//                                              run ("zoom": {"https://site": 1.25} in the scenario
//                                              is one kept from before) and applies after a page's
//                                              ContentLoading (ZoomFactorChanged)
//   {"report": true}                           a counts line now, with "children": the window
//                                              classes of the views' parent's children, topmost
//                                              first
//   {"report": "windows"}                      the z-order of the views' parents' children
//
// Trace lines (JSON objects, one a line; "t" ms since the DLL loaded, "seq" their order):
//   {"call": NAME, "on": "c1", "view": "site", ...}   a call of the adapter that matters, with
//        its arguments: "uri", "id", "rect" [l,t,r,b], "value", "argb", "length" and "head"
//        (scripts), "message"/"json" (web messages), "error" when refused ("closed",
//        "wrong thread"); "Close" (or "released": the last reference went without Close)
//   {"completed": NAME, ...} / {"failed": NAME, "hresult": "0x...", "in": "completion"}
//   {"event": NAME, "on", "view", ...}   an event raised, with what the adapter set on its
//        args: NavigationStarting "cancel" and "scripts" (how many document scripts were in),
//        WebResourceRequested "response" {"status","reason","headers":{...},"bytes"} or null,
//        AcceleratorKeyPressed and NewWindowRequested "handled", DownloadStarting "cancel",
//        "handled" and "path", ServerCertificateErrorDetected "action" (0 allow, 1 cancel,
//        2 default), PermissionRequested "state" ("default": the runtime would ask itself) or
//        "deferred", "handled", "saves_in_profile", NotificationReceived "handled";
//        AddScriptToExecuteOnDocumentCreated "marks" (build marks __KESA_NAME__ left in the
//        script); ExecuteScript "head" and "tail", and the document's "source" and "overlay" (its
//        DOM was ready, so the app's document script had run); MouseWheel and
//        ZoomFactorChanged "zoom" (the view's zoom after)
//   {"completed": "PermissionRequested", "state": ...}   a deferred answer, at its Complete
//   {"call": "Notification.ReportShown" | "Notification.ReportClicked" | "Notification.ReportClosed"}
//   {"report": "exit" | "asked", "live": n, "live_by_kind": {...}, "after_close": n,
//    "wrong_thread": n}   written when the process ends (DLL detach) and when asked
//   {"report": "windows", "parents": [[{"window": "c1" or a class name, "rect": [l,t,r,b] in
//    the parent's client area, "visible": bool}, ...top first], ...], "focus": "c2" | class}
// Controllers are c1, c2, ... in the order they were made; a view's label comes from its first
// page: bar.html is "bar", the loading page (index.html) is "site".
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "double.h"

namespace webview2_double {
namespace {

struct State {
  std::mutex lock;
  std::wstring trace_path, inbox_path;
  json scenario = json::object();
  bool loaded = false;
  DWORD thread = 0;
  HWND window = nullptr;
  std::deque<std::function<void()>> tasks;
  std::map<UINT_PTR, std::pair<std::function<void()>, unsigned>> timers;
  UINT_PTR last_timer = 100;
  bool running = false;
  long seq = 0;
  std::map<std::string, long> live;
  long after_close = 0, wrong_thread = 0;
  std::vector<json> triggers;  // the scenario's events still to fire
  std::streamoff inbox_read = 0;
  int environment_attempts = 0;
  ULONGLONG started = GetTickCount64();
};

State& state() {
  static State* s = new State;  // never destroyed: used until the process detach
  return *s;
}

constexpr UINT RUN = WM_APP + 1;
constexpr UINT_PTR INBOX_TIMER = 1;

std::wstring environment_variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

void load() {
  State& s = state();
  if (s.loaded) return;
  s.loaded = true;
  s.trace_path = environment_variable(L"KESA_WEBVIEW2_DOUBLE_TRACE");
  s.inbox_path = environment_variable(L"KESA_WEBVIEW2_DOUBLE_INBOX");
  const std::wstring scenario_path = environment_variable(L"KESA_WEBVIEW2_DOUBLE_SCENARIO");
  if (!scenario_path.empty()) {
    std::ifstream in(scenario_path.c_str());
    std::stringstream text;
    text << in.rdbuf();
    s.scenario = json::parse(text.str(), nullptr, false);
    if (s.scenario.is_discarded() || !s.scenario.is_object()) {
      s.scenario = json::object();
      trace({{"error", "the scenario is not a JSON object"}});
    }
  }
  for (const auto& event : s.scenario.value("events", json::array())) s.triggers.push_back(event);
}

void write_line(const std::string& line) {
  State& s = state();
  if (s.trace_path.empty()) return;
  if (FILE* f = _wfopen(s.trace_path.c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

bool matches(const json& entry, const json& after) {
  for (const auto& [key, value] : after.items()) {
    if (!entry.contains(key) || entry[key] != value) return false;
  }
  return true;
}

void fire(const json& event) {
  post([event] { run_action(event); }, event.value("delay_ms", 0u));
}

void run_next() {
  State& s = state();
  std::function<void()> task;
  {
    std::lock_guard hold(s.lock);
    if (s.tasks.empty()) return;
    task = std::move(s.tasks.front());
    s.tasks.pop_front();
  }
  s.running = true;
  task();
  s.running = false;
  std::lock_guard hold(s.lock);
  if (!s.tasks.empty()) PostMessageW(s.window, RUN, 0, 0);
}

void poll_inbox() {
  State& s = state();
  if (s.inbox_path.empty()) return;
  std::ifstream in(s.inbox_path.c_str(), std::ios::binary);
  if (!in) return;
  in.seekg(s.inbox_read);
  std::string line;
  std::vector<json> actions;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written
    s.inbox_read += static_cast<std::streamoff>(line.size() + 1);
    if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
    auto action = json::parse(line, nullptr, false);
    if (action.is_discarded() || !action.is_object()) {
      trace({{"error", "an inbox line is not a JSON object"}, {"line", line}});
      continue;
    }
    trace({{"inbox", action}});
    actions.push_back(std::move(action));
  }
  for (const auto& action : actions) run_action(action);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  State& s = state();
  if (message == RUN) {
    // Never inside another callback: held until it returns.
    if (s.running) {
      trace({{"note", "nested message loop inside a callback"}});
      return 0;
    }
    run_next();
    return 0;
  }
  if (message == WM_TIMER) {
    if (wparam == INBOX_TIMER) {
      if (!s.running) poll_inbox();
      return 0;
    }
    KillTimer(window, wparam);
    std::lock_guard hold(s.lock);
    if (auto at = s.timers.find(wparam); at != s.timers.end()) {
      s.tasks.push_back(std::move(at->second.first));
      s.timers.erase(at);
      PostMessageW(window, RUN, 0, 0);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The window thread is the one that asks for the first environment.
void start_loop() {
  State& s = state();
  if (s.window != nullptr) return;
  s.thread = GetCurrentThreadId();
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = procedure;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"KesaWebView2DoubleQueue";
  RegisterClassExW(&c);
  s.window = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
  SetTimer(s.window, INBOX_TIMER, 50, nullptr);
  std::vector<json> timed;
  for (const auto& event : s.triggers) {
    if (event.contains("at_ms")) timed.push_back(event);
  }
  std::erase_if(s.triggers, [](const json& e) { return e.contains("at_ms"); });
  for (const auto& event : timed) {
    post([event] { run_action(event); }, event.value("at_ms", 0u) + event.value("delay_ms", 0u));
  }
}

std::string option(ICoreWebView2EnvironmentOptions* options, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (options == nullptr || FAILED((options->*get)(&value)) || value == nullptr) return "";
  std::string out = utf8(value);
  CoTaskMemFree(value);
  return out;
}

}  // namespace

// ---- Shared ----

void trace(json entry) {
  State& s = state();
  std::vector<json> fired;
  {
    std::lock_guard hold(s.lock);
    entry["seq"] = ++s.seq;
    entry["t"] = GetTickCount64() - s.started;
    write_line(entry.dump(-1, ' ', false, json::error_handler_t::replace));
    for (auto it = s.triggers.begin(); it != s.triggers.end();) {
      if (it->contains("after") && matches(entry, (*it)["after"])) {
        fired.push_back(*it);
        const int left = it->value("times", 1) - 1;
        if (left <= 0) {
          it = s.triggers.erase(it);
          continue;
        }
        (*it)["times"] = left;
      }
      ++it;
    }
  }
  for (const auto& event : fired) fire(event);
}

const json& scenario() { return state().scenario; }

bool older_runtime() { return scenario().value("profile", "current") == "older"; }

void post(std::function<void()> task, unsigned delay_ms) {
  State& s = state();
  if (!on_window_thread()) {
    // Timers belong to the window's thread: the delay starts there.
    std::lock_guard hold(s.lock);
    s.tasks.push_back([task = std::move(task), delay_ms] { post(task, delay_ms); });
    PostMessageW(s.window, RUN, 0, 0);
    return;
  }
  std::lock_guard hold(s.lock);
  if (delay_ms == 0) {
    s.tasks.push_back(std::move(task));
    PostMessageW(s.window, RUN, 0, 0);
    return;
  }
  const UINT_PTR id = ++s.last_timer;
  s.timers[id] = {std::move(task), delay_ms};
  SetTimer(s.window, id, delay_ms, nullptr);
}

bool on_window_thread() { return state().thread == 0 || GetCurrentThreadId() == state().thread; }

void run_action(const json& action) {
  if (action.contains("report")) {
    if (action["report"] == "windows") {
      report_windows();
    } else {
      report("asked", parent_children());
    }
    return;
  }
  if (!action.contains("raise")) {
    trace({{"error", "an action without \"raise\""}, {"action", action}});
    return;
  }
  if (!raise_on_view(action)) trace({{"error", "no open view for the action"}, {"action", action}});
}

void count_object(const char* kind, int delta) {
  std::lock_guard hold(state().lock);
  state().live[kind] += delta;
}

void count_after_close() {
  std::lock_guard hold(state().lock);
  ++state().after_close;
}

void count_wrong_thread() {
  std::lock_guard hold(state().lock);
  ++state().wrong_thread;
}

namespace {

json counts(State& s) {
  json entry = json::object();
  long live = 0;
  json by_kind = json::object();
  for (const auto& [kind, n] : s.live) {
    if (n == 0) continue;
    by_kind[kind] = n;
    live += n;
  }
  entry["live"] = live;
  entry["live_by_kind"] = by_kind;
  entry["after_close"] = s.after_close;
  entry["wrong_thread"] = s.wrong_thread;
  return entry;
}

}  // namespace

void report(const char* why, json children) {
  State& s = state();
  json entry;
  {
    std::lock_guard hold(s.lock);
    entry = counts(s);
  }
  entry["report"] = why;
  if (!children.is_null()) entry["children"] = std::move(children);
  trace(entry);
}

// The process ends: the other threads are gone, and one may have died holding the lock.
void report_at_exit() {
  State& s = state();
  json entry = counts(s);
  entry["report"] = "exit";
  entry["seq"] = s.seq + 1;
  entry["t"] = GetTickCount64() - s.started;
  write_line(entry.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring utf16(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

HRESULT give(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring wide = utf16(text);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, *out);
  return S_OK;
}

HRESULT parse_hresult(const json& value) {
  if (value.is_number_integer()) return static_cast<HRESULT>(value.get<long long>());
  if (value.is_string()) return static_cast<HRESULT>(std::stoul(value.get<std::string>(), nullptr, 0));
  return E_FAIL;
}

}  // namespace webview2_double

using namespace webview2_double;

// ---- The loader's exports ----

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  load();
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  trace({{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
  if (scenario().value("runtime", "") == "missing") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return give(older_runtime() ? "86.0.616.0" : "130.0.2849.80", version);
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  load();
  start_loop();
  if (!on_window_thread()) {
    count_wrong_thread();
    trace({{"call", "CreateCoreWebView2EnvironmentWithOptions"}, {"error", "wrong thread"}});
    return RPC_E_WRONG_THREAD;
  }
  if (handler == nullptr) return E_POINTER;
  const int attempt = ++state().environment_attempts;
  const std::string data = utf8(folder);
  const std::wstring background = environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  trace({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
         {"attempt", attempt},
         {"folder", data},
         {"arguments", option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
         {"language", option(options, &ICoreWebView2EnvironmentOptions::get_Language)},
         {"target", option(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)},
         {"background_variable", background.empty() ? json(nullptr) : json(utf8(background.c_str()))}});
  const json rule = scenario().value("environment", json::object());
  HRESULT failure = S_OK;
  if (rule.contains("fail") && covers(rule, attempt)) failure = parse_hresult(rule["fail"]);
  const unsigned delay = covers(rule, attempt) ? rule.value("delay_ms", 0u) : 0u;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(failure));
  if (FAILED(failure) && rule.value("where", "completion") == "call") {
    trace({{"failed", "CreateCoreWebView2EnvironmentWithOptions"}, {"attempt", attempt}, {"hresult", text}});
    return failure;
  }
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  post([done, data, failure, attempt, hresult = std::string(text)] {
    HRESULT result = failure;
    ComPtr<ICoreWebView2Environment> environment;
    if (SUCCEEDED(result)) result = make_environment(data, &environment);
    if (FAILED(result)) {
      char why[16];
      std::snprintf(why, sizeof why, "0x%08lx", static_cast<unsigned long>(result));
      trace({{"failed", "CreateCoreWebView2EnvironmentWithOptions"}, {"attempt", attempt}, {"hresult", why}, {"in", "completion"}});
      done->Invoke(result, nullptr);
      return;
    }
    trace({{"completed", "CreateCoreWebView2EnvironmentWithOptions"}, {"attempt", attempt}});
    done->Invoke(S_OK, environment.Get());
  }, delay);
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The process ends: what is still alive, and how many calls came after Close.
  if (reason == DLL_PROCESS_DETACH && state().loaded) report_at_exit();
  return TRUE;
}
