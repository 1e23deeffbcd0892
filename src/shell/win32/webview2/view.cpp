#include "shell/win32/webview2/view.h"

#include <filesystem>

#include "bar/channel.h"
#include "base/url.h"
#include "main/config.h"
#include "nav/rules.h"
#include "shell/win32/webview2/controller.h"
#include "shell/win32/webview2/failures.h"
#include "shell/win32/window.h"

namespace kesa::shell::win32::webview2 {
namespace {

constexpr size_t KEPT_NAVIGATIONS = 16;

// Addresses compared as the engine writes them, not as the text they were given in.
std::string normal(std::string_view address) {
  auto u = url::parse(address);
  return u ? u->href() : std::string(address);
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

WebView::WebView(ViewContext context, HWND parent, ViewSpec spec, Rect rect)
    : context_(std::move(context)), parent_(parent), spec_(std::move(spec)), rect_(rect) {
  first_page_ = normal(std::string(config::LOCAL_ORIGIN) + "/" + spec_.local_page);
  app_address_ = first_page_;
  shown_ = first_page_;
}

WebView::~WebView() {
  notifications_.reset();
  if (controller_) controller_->Close();
}


bool WebView::is_bar() const { return spec_.label == config::BAR_CAPABILITY.view; }

void WebView::drop() {
  hang_over();
  full_screen_element_ = false;
  open_ = false;
  dead_ = false;
  ++attempt_;
  // Its notifications are told they closed while their view is still there.
  notifications_.reset();
  environment_.Reset();
  if (controller_) {
    controller_->Close();
    controller_.Reset();
    webview_.Reset();
  }
}

void WebView::close() {
  closed_ = true;
  drop();
}

void WebView::parent_moved() {
  if (controller_ && !dead_) controller_->NotifyParentWindowPositionChanged();
}

void WebView::make(ComPtr<ICoreWebView2Environment> environment) {
  if (closed_) return;
  drop();
  const unsigned attempt = attempt_;
  std::weak_ptr<WebView> weak = weak_from_this();
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak, environment, attempt](HRESULT result, ICoreWebView2Controller* controller) {
        auto self = weak.lock();
        if (!self || self->attempt_ != attempt) {
          // Made for an attempt given up since: it must not stay on screen.
          if (SUCCEEDED(result) && controller != nullptr) controller->Close();
          return;
        }
        self->ready(result, controller, environment);
      });
  const HRESULT hr = environment->CreateCoreWebView2Controller(parent_, done.Get());
  if (FAILED(hr)) {
    ++failures_;
    if (context_.make_failed) context_.make_failed(*this, hr);
  }
}

void WebView::ready(HRESULT result, ICoreWebView2Controller* controller,
                    ComPtr<ICoreWebView2Environment> environment) {
  if (FAILED(result) || controller == nullptr) {
    ++failures_;
    if (context_.make_failed) context_.make_failed(*this, FAILED(result) ? result : E_POINTER);
    return;
  }
  controller_ = controller;
  if (FAILED(controller_->get_CoreWebView2(&webview_))) {
    if (context_.log) context_.log("couldn't make the web view " + spec_.label + ": no web view in it");
    controller_->Close();
    controller_.Reset();
    ++failures_;
    if (context_.make_failed) context_.make_failed(*this, E_NOINTERFACE);
    return;
  }
  failures_ = 0;
  given_up_ = false;
  if (auto wired = wire(environment); !wired && context_.log) {
    context_.log("web view " + spec_.label + ": " + wired.error());
  }
  if (context_.wired) context_.wired(*this);
  script_missing_ = false;
  if (!spec_.init_script) {
    start();
    return;
  }
  // In before the first page: a script added while a navigation runs may miss its document.
  // Every frame runs it; the script itself acts in the top frame only.
  const unsigned attempt = attempt_;
  auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [weak = weak_from_this(), attempt](HRESULT outcome, LPCWSTR) {
        auto self = weak.lock();
        if (!self || self->attempt_ != attempt) return;
        if (FAILED(outcome)) {
          self->script_missing_ = true;
          if (self->context_.log) self->context_.log("web view " + self->spec_.label + ": its script was refused: " + hresult_text(outcome));
        }
        self->start();
      });
  if (FAILED(webview_->AddScriptToExecuteOnDocumentCreated(kesa::win32::to_utf16(init_script_text()).c_str(),
                                                           added.Get()))) {
    script_missing_ = true;
    start();
  }
}

void WebView::start() {
  open_ = true;
  // The first time: the first page, then what was asked meanwhile (hooks among it). Made
  // again: every hook again, then the page it showed.
  if (made_) {
    ControllerPort port = controller_port();
    for (auto& hook : hooks_) hook(port);
    (void)go(shown_);
  } else {
    made_ = true;
    (void)go(first_page_);
  }
  auto queued = std::exchange(queued_, {});
  for (auto& task : queued) task();
}

Result<void> WebView::wire(const ComPtr<ICoreWebView2Environment>& environment) {
  ComPtr<ICoreWebView2Controller2> colours;
  if (SUCCEEDED(controller_.As(&colours))) {
    // The view's own colour until its page paints: never a white flash.
    colours->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{spec_.background.a, spec_.background.r, spec_.background.g, spec_.background.b});
  }
  place();
  // Web messages are the title bar's window commands, and nothing else: the site view has none,
  // so no page of the site has a channel into the app by them.
  const bool bar = spec_.label == config::BAR_CAPABILITY.view;
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(&settings))) settings->put_IsWebMessageEnabled(bar ? TRUE : FALSE);
  if (auto served = serve_local_pages(webview_.Get(), environment, context_.files); !served) return served;
  if (bar) hold_bar_zoom();
  watch_full_screen();
  watch_window_keys();

  std::weak_ptr<WebView> weak = weak_from_this();
  EventRegistrationToken token{};
  webview_->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>([weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (auto self = weak.lock()) self->on_navigation_starting(args);
      }).Get(),
      &token);
  webview_->add_FrameNavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>([weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (auto self = weak.lock()) self->on_frame_navigation_starting(args);
      }).Get(),
      &token);
  webview_->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler>([weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        if (auto self = weak.lock()) self->on_navigation_completed(args);
      }).Get(),
      &token);
  webview_->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler>([weak](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
        if (auto self = weak.lock()) self->on_content_loading(sender, args);
      }).Get(),
      &token);
  webview_->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>([weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // Handled with no window given: the runtime opens none, whatever happens next.
        args->put_Handled(TRUE);
        if (auto self = weak.lock()) self->on_new_window(args);
      }).Get(),
      &token);
  wire_asks(environment);
  if (bar) {
    webview_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>([weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          if (auto self = weak.lock()) self->on_bar_message(args);
        }).Get(),
        &token);
  }
  webview_->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>([weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        if (auto self = weak.lock()) self->on_process_failed(args);
      }).Get(),
      &token);
  ComPtr<ICoreWebView2_4> downloads;
  if (SUCCEEDED(webview_.As(&downloads))) {
    downloads->add_DownloadStarting(
        handler<ICoreWebView2DownloadStartingEventHandler>([weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
          auto self = weak.lock();
          if (self) {
            self->on_download_starting(args);
          } else {
            args->put_Cancel(TRUE);
          }
        }).Get(),
        &token);
  }
  wire_pages();
  return ok();
}

ControllerPort WebView::controller_port() {
  return ControllerPort(
      controller_, webview_,
      [self = weak_from_this()](UINT64 id) -> std::optional<std::string> {
        auto view = self.lock();
        return view ? view->navigation_address(id) : std::nullopt;
      },
      [self = weak_from_this()](UINT64 id) {
        auto view = self.lock();
        return view && view->timed_out(id);
      });
}

void WebView::place() {
  if (!controller_ || dead_) return;
  controller_->put_Bounds(RECT{rect_.x, rect_.y, rect_.x + static_cast<LONG>(rect_.width),
                               rect_.y + static_cast<LONG>(rect_.height)});
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  place_hang_card();
}

void WebView::when_ready(std::function<void()> task) {
  if (open_) {
    task();
  } else {
    queued_.push_back(std::move(task));
  }
}

Result<void> WebView::go(const std::string& url) {
  const std::string address = normal(url);
  if (nav::is_local_page(address)) app_address_ = address;
  shown_ = address;
  if (!webview_) return ok();
  if (FAILED(webview_->Navigate(kesa::win32::to_utf16(url).c_str()))) return fail("not an address the view can show: " + url);
  return ok();
}

std::optional<std::string> WebView::navigation_address(UINT64 id) const {
  for (const auto& n : navigations_) {
    if (n.id == id) return n.cancelled ? std::nullopt : std::optional<std::string>(n.uri);
  }
  return shown_;
}

void WebView::remember(UINT64 id, std::string uri, bool cancelled) {
  for (auto& n : navigations_) {
    if (n.id == id) {
      n = {id, std::move(uri), cancelled};
      return;
    }
  }
  navigations_.push_back({id, std::move(uri), cancelled});
  if (navigations_.size() > KEPT_NAVIGATIONS) navigations_.pop_front();
}

void WebView::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR text = nullptr;
  UINT64 id = 0;
  BOOL redirected = FALSE;
  if (FAILED(args->get_Uri(&text))) return;
  args->get_NavigationId(&id);
  args->get_IsRedirected(&redirected);
  const std::string uri = take_string(text);
  bool allow = spec_.on_navigation ? spec_.on_navigation(uri) : true;
  // A page never reaches the app's own pages (the policy still hears of it: the title bar's
  // commands are such addresses): only the address the app itself asked for loads, and never
  // by a redirect.
  if (allow && nav::is_local_page(uri)) allow = !redirected && normal(uri) == app_address_;
  if (!allow) args->put_Cancel(TRUE);
  latest_ = id;
  remember(id, uri, !allow);
  if (allow) watch(id);
}

void WebView::on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (!spec_.on_frame_navigation) return;
  LPWSTR text = nullptr;
  BOOL gesture = FALSE;
  if (FAILED(args->get_Uri(&text))) {
    args->put_Cancel(TRUE);
    return;
  }
  args->get_IsUserInitiated(&gesture);
  if (!spec_.on_frame_navigation(take_string(text), gesture != FALSE)) args->put_Cancel(TRUE);
}

void WebView::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  UINT64 id = 0;
  if (FAILED(args->get_IsSuccess(&success))) return;
  args->get_NavigationId(&id);
  if (id == latest_) answered();
  const auto address = navigation_address(id);
  if (!address) return;  // one the view refused
  int http = 0;
  ComPtr<ICoreWebView2NavigationCompletedEventArgs2> more;
  if (!success && SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&more)))) more->get_HttpStatusCode(&http);
  // A failure stays as the runtime shows it; the core sends an unreachable site to its
  // offline page through the port.
  if (!page_answered(success != FALSE, http)) return;
  LPWSTR source = nullptr;
  if (SUCCEEDED(webview_->get_Source(&source))) shown_ = take_string(source);
  if (spec_.on_page_load) spec_.on_page_load(PageLoad::Finished, shown_);
  // A runtime without DOMContentLoaded: the overlay is surely up by now.
  if (!last_push_.empty() && !has_dom_event_) repush();
}

// Run after the event returns: a drag's move loop must not run inside the runtime's handler.
void WebView::on_bar_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  LPWSTR json = nullptr;
  if (FAILED(args->get_Source(&source))) return;
  std::string from = take_string(source);
  if (FAILED(args->get_WebMessageAsJson(&json))) return;
  context_.main->post([weak = weak_from_this(), from = std::move(from), json = take_string(json)] {
    auto self = weak.lock();
    if (!self || !self->webview_) return;
    const auto reply = bar::answer_bar_message(
        self->spec_.label, from, json, [&self](std::string_view command) -> Result<std::optional<bool>> {
          WindowImpl* window = window_of(self->parent_);
          if (window == nullptr) return fail("the window is gone");
          return window->run_command(command);
        });
    if (reply) self->webview_->PostWebMessageAsJson(kesa::win32::to_utf16(*reply).c_str());
  });
}

void WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
  ComPtr<ICoreWebView2ProcessFailedEventArgs2> more;
  COREWEBVIEW2_PROCESS_FAILED_REASON r{};
  if (SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&more))) && SUCCEEDED(more->get_Reason(&r))) reason = r;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    if (!unresponsive_news()) return;
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
             kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    hang_over();
  }
  const ProcessFailedStep step = after_process_failed(kind, reason);
  switch (step.what) {
    case AfterProcessFailed::Nothing:
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED) on_frame_process_failed(args);
      break;
    case AfterProcessFailed::MakeAgain:
      // What the view is asked from now on waits for the view made again.
      open_ = false;
      dead_ = true;
      // Posted: the dead controller is still inside this call.
      if (context_.browser_exited) context_.main->post(context_.browser_exited);
      break;
    case AfterProcessFailed::ProcessEnded:
      if (spec_.on_process_ended) spec_.on_process_ended(step.why, shown_);
      break;
  }
}

void WebView::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  if (!spec_.on_download) {
    args->put_Cancel(TRUE);
    return;
  }
  // The app says where it went; the runtime's own download bubble stays away.
  args->put_Handled(TRUE);
  ComPtr<ICoreWebView2DownloadOperation> download;
  if (FAILED(args->get_DownloadOperation(&download))) return;
  EventRegistrationToken token{};
  auto told = std::make_shared<bool>(false);
  download->add_StateChanged(
      handler<ICoreWebView2StateChangedEventHandler>([weak = weak_from_this(), told](ICoreWebView2DownloadOperation* op, IUnknown*) {
        COREWEBVIEW2_DOWNLOAD_STATE state{};
        if (*told || FAILED(op->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
        *told = true;
        auto self = weak.lock();
        if (!self || !self->spec_.on_download) return;
        LPWSTR path = nullptr;
        op->get_ResultFilePath(&path);
        const std::string name = kesa::win32::to_utf8(std::filesystem::path(kesa::win32::to_utf16(take_string(path))).filename().wstring());
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why{};
        const bool no_room = state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED && SUCCEEDED(op->get_InterruptReason(&why)) &&
                             why == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
        self->spec_.on_download({.name = name, .saved = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, .no_room = no_room});
      }).Get(),
      &token);
}

Result<Rect> WebView::bounds() {
  return context_.main->call<Rect>([this]() -> Result<Rect> { return rect_; });
}

Result<void> WebView::set_bounds(Rect rect) {
  return context_.main->call<void>([this, rect]() -> Result<void> {
    rect_ = rect;
    place();
    return ok();
  });
}

Result<void> WebView::show() {
  return context_.main->call<void>([this]() -> Result<void> {
    visible_ = true;
    place();
    return ok();
  });
}

Result<void> WebView::hide() {
  return context_.main->call<void>([this]() -> Result<void> {
    visible_ = false;
    place();
    return ok();
  });
}

Result<void> WebView::focus() {
  return context_.main->call<void>([this]() -> Result<void> {
    when_ready([this] {
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    });
    return ok();
  });
}

Result<void> WebView::navigate(const std::string& url) {
  return context_.main->call<void>([this, &url]() -> Result<void> {
    if (open_) return go(url);
    // Known at once, so the view answers it as its address before the controller exists.
    shown_ = normal(url);
    when_ready([this, url] { (void)go(url); });
    return ok();
  });
}

void WebView::eval(std::string script) {
  context_.main->post([weak = weak_from_this(), script = std::move(script)] {
    auto self = weak.lock();
    if (!self) return;
    self->when_ready([self, script] {
      // Without its script the view's pages could take what is meant for it (the card overlay's
      // pushes carry its key): nothing is run there.
      if (self->script_missing_) return;
      if (self->spec_.init_script) {
        // The overlay's pushes: kept for the page's DOM ready, and run only in a page of the
        // site (a page's start pushes the state again).
        self->last_push_ = script;
        if (!self->overlay_page()) return;
      }
      if (self->webview_) self->webview_->ExecuteScript(kesa::win32::to_utf16(script).c_str(), nullptr);
    });
  });
}

Result<std::string> WebView::url() {
  return context_.main->call<std::string>([this]() -> Result<std::string> {
    LPWSTR source = nullptr;
    if (webview_ && !dead_ && SUCCEEDED(webview_->get_Source(&source))) return take_string(source);
    return shown_;
  });
}

Result<void> WebView::with_controller(std::function<void(Controller&)> hook) {
  return context_.main->call<void>([this, &hook]() -> Result<void> {
    hooks_.push_back(hook);
    // While the view is made again, its start runs every hook, this one among them.
    if (made_ && !open_) return ok();
    when_ready([this, hook] {
      ControllerPort port = controller_port();
      hook(port);
    });
    return ok();
  });
}

}  // namespace kesa::shell::win32::webview2
