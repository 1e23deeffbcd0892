// The site view's pages asking for more than a page: new windows, permissions and the card
// overlay's requests to the app.
#include "main/config.h"
#include "shell/win32/webview2/asks.h"
#include "shell/win32/webview2/view.h"
#include "shell/win32/window.h"

namespace kesa::shell::win32::webview2 {

void WebView::wire_asks(const ComPtr<ICoreWebView2Environment>& environment) {
  std::weak_ptr<WebView> weak = weak_from_this();
  EventRegistrationToken token{};
  environment_ = environment;
  claims_app_requests_ = false;
  if (spec_.init_script && spec_.script_world == ScriptWorld::App) {
    // Only the top document's own requests (no worker's); a frame's is refused by its referrer.
    ComPtr<ICoreWebView2_22> sources;
    const std::wstring filter = kesa::win32::to_utf16(app_request_filter());
    if (SUCCEEDED(webview_.As(&sources)) &&
        SUCCEEDED(sources->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT)) &&
        SUCCEEDED(webview_->add_WebResourceRequested(
            handler<ICoreWebView2WebResourceRequestedEventHandler>([weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              if (auto self = weak.lock()) self->on_app_request(args);
            }).Get(),
            &token))) {
      claims_app_requests_ = true;
    }
    // Without it the overlay asks by navigating, as before.
  }
  if (!spec_.on_notification_permission) return;
  // The kept answer is the site's from the start, as each new web process is told it on Linux;
  // the runtime keeps none of its own.
  const auto kept = context_.site_notifications ? context_.site_notifications() : std::nullopt;
  ComPtr<ICoreWebView2_13> profiled;
  ComPtr<ICoreWebView2Profile> profile;
  ComPtr<ICoreWebView2Profile4> permissions;
  if (kept && SUCCEEDED(webview_.As(&profiled)) && SUCCEEDED(profiled->get_Profile(&profile)) && SUCCEEDED(profile.As(&permissions))) {
    permissions->SetPermissionState(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, kesa::win32::to_utf16(std::string(config::SITE_ORIGIN)).c_str(),
                                    *kept ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY,
                                    handler<ICoreWebView2SetPermissionStateCompletedHandler>([](HRESULT) {}).Get());
  }
  webview_->add_PermissionRequested(
      handler<ICoreWebView2PermissionRequestedEventHandler>([weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        if (auto self = weak.lock()) {
          self->on_permission(args, false);
        } else {
          args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        }
      }).Get(),
      &token);
  // The site's notifications shown as Kesa's; a runtime without the event shows its own.
  ComPtr<ICoreWebView2_24> notices;
  if (SUCCEEDED(webview_.As(&notices))) {
    notices->add_NotificationReceived(
        handler<ICoreWebView2NotificationReceivedEventHandler>([weak](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
          if (auto self = weak.lock()) self->on_notification(args);
        }).Get(),
        &token);
  }
  // A frame's requests are heard first on the frame, and answered there: no card is ever asked
  // for a frame, whatever its origin.
  ComPtr<ICoreWebView2_4> frames;
  if (FAILED(webview_.As(&frames))) return;
  frames->add_FrameCreated(
      handler<ICoreWebView2FrameCreatedEventHandler>([weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
        ComPtr<ICoreWebView2Frame> frame;
        ComPtr<ICoreWebView2Frame3> asks;
        if (FAILED(args->get_Frame(&frame)) || FAILED(frame.As(&asks))) return;
        EventRegistrationToken frame_token{};
        asks->add_PermissionRequested(
            handler<ICoreWebView2FramePermissionRequestedEventHandler>(
                [weak](ICoreWebView2Frame*, ICoreWebView2PermissionRequestedEventArgs2* frame_args) {
                  frame_args->put_Handled(TRUE);
                  if (auto self = weak.lock()) {
                    self->on_permission(frame_args, true);
                  } else {
                    frame_args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                  }
                }).Get(),
            &frame_token);
      }).Get(),
      &token);
}

// A page may open a window only at the user's own action, as browsers allow it: the runtime's
// IsUserInitiated is the engine's transient activation, which each window.open uses up, so it
// holds once per action. Then the screen every frame's navigation gets (the runtime's event
// comes from any frame), then the core's decision: the system browser, the site view, or nothing.
void WebView::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR text = nullptr;
  BOOL gesture = FALSE;
  if (FAILED(args->get_Uri(&text))) return;
  const std::string uri = take_string(text);
  if (FAILED(args->get_IsUserInitiated(&gesture)) || gesture == FALSE) return;
  if (spec_.on_frame_navigation && !spec_.on_frame_navigation(uri, true)) return;
  if (spec_.on_new_window) spec_.on_new_window(uri);
}

// Notifications go to the core, which asks the user once and keeps the answer in the data
// folder; the runtime keeps none of its own. Every other kind is answered as the Linux build
// answers it.
void WebView::on_permission(ICoreWebView2PermissionRequestedEventArgs* args, bool from_frame) {
  ComPtr<ICoreWebView2PermissionRequestedEventArgs3> saves;
  if (SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&saves)))) saves->put_SavesInProfile(FALSE);
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  args->get_PermissionKind(&kind);
  switch (permission_answer(kind, from_frame)) {
    case PermissionAnswer::Allow:
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
      return;
    case PermissionAnswer::Deny:
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    case PermissionAnswer::AskApp:
      break;
  }
  ComPtr<ICoreWebView2Deferral> deferral;
  LPWSTR text = nullptr;
  if (!spec_.on_notification_permission || FAILED(args->get_Uri(&text)) || FAILED(args->GetDeferral(&deferral))) {
    args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
    return;
  }
  // The asking content's own address: a frame of another origin that got here (a runtime
  // without frame events) is refused by the core without a question.
  ComPtr<ICoreWebView2PermissionRequestedEventArgs> held(args);
  spec_.on_notification_permission(take_string(text), [main = context_.main, held, deferral](bool allowed) {
    main->post([held, deferral, allowed] {
      held->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
      deferral->Complete();
    });
  });
}

// The overlay's request to a caught path, from the top page: judged as the navigation to it
// would be (its key checked and spent), and answered here without ever leaving. Unlike that
// navigation, it never runs the page's beforeunload.
void WebView::on_app_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR text = nullptr;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&text))) return;
  const std::string uri = take_string(text);
  if (!uri.starts_with(std::string(config::SITE_ORIGIN) + "/app/")) return;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs2> source;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE;
  std::string referrer;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  LPWSTR value = nullptr;
  if (SUCCEEDED(request->get_Headers(&headers)) && SUCCEEDED(headers->GetHeader(L"Referer", &value))) {
    referrer = take_string(value);
  }
  LPWSTR top = nullptr;
  const bool taken = SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&source))) && SUCCEEDED(source->get_RequestedSourceKind(&kind)) &&
                     kind == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT && SUCCEEDED(webview_->get_Source(&top)) &&
                     from_top_page(uri, referrer, take_string(top));
  if (taken && spec_.on_navigation) {
    (void)spec_.on_navigation(uri);
  } else if (!taken && context_.log) {
    context_.log("refused a request for the app from a frame or a worker");
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const int status = taken ? 204 : 403;
  if (environment_ && SUCCEEDED(environment_->CreateWebResourceResponse(nullptr, status, taken ? L"No Content" : L"Forbidden",
                                                                        L"Cache-Control: no-store", &response))) {
    args->put_Response(response.Get());
  }
}

void WebView::on_notification(ICoreWebView2NotificationReceivedEventArgs* args) {
  ComPtr<ICoreWebView2Notification> notification;
  if (FAILED(args->get_Notification(&notification)) || FAILED(args->put_Handled(TRUE))) return;
  if (!notifications_) {
    notifications_ = std::make_unique<SiteNotifications>([weak = weak_from_this()](const std::string& page) {
      auto self = weak.lock();
      if (!self || self->closed_) return;
      if (WindowImpl* window = window_of(self->parent_)) (void)window->focus();
      LPWSTR now = nullptr;
      const std::string shown = self->webview_ && !self->dead_ && SUCCEEDED(self->webview_->get_Source(&now)) ? take_string(now) : self->shown_;
      if (!page.empty() && page != shown) (void)self->go(page);
    });
  }
  LPWSTR source = nullptr;
  const std::string page = SUCCEEDED(webview_->get_Source(&source)) ? take_string(source) : shown_;
  EventRegistrationToken token{};
  notification->add_CloseRequested(
      handler<ICoreWebView2NotificationCloseRequestedEventHandler>([weak = weak_from_this()](ICoreWebView2Notification* closing, IUnknown*) {
        auto self = weak.lock();
        if (self && self->notifications_) self->notifications_->close(closing);
      }).Get(),
      &token);
  if (!notifications_->show(notification, page)) notification->ReportClosed();
}

std::string WebView::init_script_text() const {
  std::string text = spec_.init_script.value_or("");
  if (!claims_app_requests_) return text;
  if (auto at = text.find(ASK_BY_MARK); at != std::string::npos) text.replace(at, ASK_BY_MARK.size(), "request");
  return text;
}

}  // namespace kesa::shell::win32::webview2
