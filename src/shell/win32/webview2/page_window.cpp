// What a page asks of the window around its view: full screen for one of its elements, a card
// of the window's own when it stops answering; and the title bar that never zooms.
// Before <windows.h>, whose VK_ macros would otherwise rewrite the port's own key names.
#include "shell/shell.h"
//
#include "shell/win32/webview2/view.h"

namespace kesa::shell::win32::webview2 {
namespace {

// After Wait, the runtime's next reports (every few seconds while the page is stuck) ask again
// only once the page has gone this long more without answering.
constexpr std::chrono::seconds WAIT_BOUND{5};

constexpr double NO_ZOOM = 1.0;

}  // namespace

// ---- The title bar's zoom ----

// Zoom control off keeps Ctrl+wheel and Ctrl+Plus from it; the runtime still puts back a zoom
// it kept for the bar's site (from an earlier run, or before this view was made again) as a
// page starts, which the event then undoes.
void WebView::hold_bar_zoom() {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(&settings))) settings->put_IsZoomControlEnabled(FALSE);
  controller_->put_ZoomFactor(NO_ZOOM);
  EventRegistrationToken token{};
  controller_->add_ZoomFactorChanged(
      handler<ICoreWebView2ZoomFactorChangedEventHandler>([](ICoreWebView2Controller* sender, IUnknown*) {
        double zoom = NO_ZOOM;
        if (SUCCEEDED(sender->get_ZoomFactor(&zoom)) && zoom != NO_ZOOM) sender->put_ZoomFactor(NO_ZOOM);
      }).Get(),
      &token);
}

// ---- Full screen ----

void WebView::watch_full_screen() {
  if (!spec_.on_full_screen_element) return;
  EventRegistrationToken token{};
  webview_->add_ContainsFullScreenElementChanged(
      handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
          [weak = weak_from_this()](ICoreWebView2* sender, IUnknown*) {
            auto self = weak.lock();
            BOOL full = FALSE;
            if (!self || FAILED(sender->get_ContainsFullScreenElement(&full))) return;
            self->full_screen_element_ = full != FALSE;
            self->spec_.on_full_screen_element(full != FALSE);
          })
          .Get(),
      &token);
}

void WebView::window_left_full_screen() {
  if (!full_screen_element_ || !webview_ || dead_) return;
  full_screen_element_ = false;
  webview_->ExecuteScript(L"document.fullscreenElement && document.exitFullscreen()", nullptr);
}

// ---- The window's keys ----

// The runtime keeps Alt+Space from the window: the desktop's window menu opens as it would over
// a caption. Alt+F4 is left to the runtime, which hands it to the window.
void WebView::watch_window_keys() {
  EventRegistrationToken token{};
  controller_->add_AcceleratorKeyPressed(
      handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          [parent = parent_](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
            if (kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN || key != VK_SPACE) return;
            args->put_Handled(TRUE);
            // Posted: the menu's own loop must not run inside the runtime's handler.
            PostMessageW(parent, WM_SYSCOMMAND, SC_KEYMENU, ' ');
          })
          .Get(),
      &token);
}

// ---- A page that does not answer ----

bool WebView::unresponsive_news() {
  if (hang_asked_) return false;
  if (waited_ != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() - waited_ < WAIT_BOUND) {
    return false;
  }
  return true;
}

Result<void> WebView::show_not_responding() {
  return context_.main->call<void>([this]() -> Result<void> {
    if (closed_ || !webview_ || dead_) return fail("the view is gone");
    if (!hang_card_) {
      hang_card_ = std::make_unique<HangCard>(parent_, [this] { hang_wait(); }, [this] { hang_reload(); });
    }
    hang_asked_ = true;
    waited_ = {};
    place_hang_card();
    if (!hang_card_->shown()) return fail("couldn't make the card's window");
    ask_if_answering();
    return ok();
  });
}

void WebView::place_hang_card() {
  if (!hang_card_ || !hang_asked_ || !visible_) return;
  const RECT over{rect_.x, rect_.y, rect_.x + static_cast<LONG>(rect_.width), rect_.y + static_cast<LONG>(rect_.height)};
  hang_card_->show(over, GetDpiForWindow(parent_));
}

// A no-op for the page: it runs only once the page answers again, which ends the hang.
void WebView::ask_if_answering() {
  const unsigned ping = ++hang_ping_;
  webview_->ExecuteScript(L"0", handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                    [weak = weak_from_this(), ping](HRESULT result, LPCWSTR) {
                                      auto self = weak.lock();
                                      if (self && SUCCEEDED(result) && self->hang_ping_ == ping) self->hang_over();
                                    })
                                    .Get());
}

void WebView::hang_over() {
  ++hang_ping_;
  hang_asked_ = false;
  waited_ = {};
  if (hang_card_) hang_card_->hide();
}

void WebView::hang_wait() {
  hang_asked_ = false;
  waited_ = std::chrono::steady_clock::now();
  if (hang_card_) hang_card_->hide();
}

// The stuck page's process goes with the view's controller: the view is made again, on the
// page it showed.
void WebView::hang_reload() {
  hang_over();
  if (context_.log) context_.log("web view " + spec_.label + ": made again for a page that didn't answer");
  // Posted: the card's press is still being handled.
  context_.main->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->closed_ && self->context_.make_again) self->context_.make_again(*self);
  });
}

}  // namespace kesa::shell::win32::webview2
