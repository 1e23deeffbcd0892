// One WebView2 view. Its controller comes asynchronously (through the message loop), so until
// then what it is asked is queued and done in order once the controller exists; when the
// browser process dies the view is made again on a new environment and its hooks run again.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/hang_card.h"
#include "shell/win32/main_thread.h"
#include "shell/win32/timers.h"
#include "shell/win32/webview2/com.h"
#include "shell/win32/webview2/controller.h"
#include "shell/win32/webview2/local_pages.h"
#include "shell/win32/webview2/site_notifications.h"

namespace kesa::shell::win32::webview2 {

class WebView;

struct ViewContext {
  std::shared_ptr<MainThread> main;
  LocalFiles files;
  std::function<void(const std::string&)> log;
  // Main thread: the browser process is gone; every view is to be made again.
  std::function<void()> browser_exited;
  // Main thread: the controller could not be made (failures() times in a row now).
  std::function<void(WebView&, HRESULT)> make_failed;
  // Main thread: the controller is there and wired.
  std::function<void(WebView&)> wired;
  // A top-level navigation without an answer for this long is stopped and reported as timed out.
  std::chrono::milliseconds navigation_timeout{std::chrono::seconds(30)};
  // The user's kept answer to the site's notification request; none: not answered yet.
  std::function<std::optional<bool>()> site_notifications;
  // Main thread: the view is made again on the current environment (its page's process stuck).
  std::function<void(WebView&)> make_again;
};

class WebView final : public View, public std::enable_shared_from_this<WebView> {
 public:
  WebView(ViewContext context, HWND parent, ViewSpec spec, Rect rect);
  ~WebView() override;

  // Main thread: makes (or makes again) the controller on this environment. Each making is an
  // attempt of its own: a completion of an earlier one is dropped, its controller closed.
  void make(ComPtr<ICoreWebView2Environment> environment);
  // Main thread: the controller closes; the view is made again by make().
  void drop();
  // Main thread: the controller closes for good.
  void close();
  // Main thread: the parent window has moved.
  void parent_moved();

  HWND parent() const { return parent_; }
  bool is_bar() const;
  bool closed() const { return closed_; }
  // Its first page has been asked for: it has been on screen.
  bool shown_before() const { return made_; }
  int failures() const { return failures_; }
  // Given up after failing: made again only when asked.
  bool given_up() const { return given_up_; }
  void set_given_up(bool given_up) { given_up_ = given_up; }

  const std::string& label() const override { return spec_.label; }
  Result<Rect> bounds() override;
  Result<void> set_bounds(Rect rect) override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> navigate(const std::string& url) override;
  void eval(std::string script) override;
  Result<std::string> url() override;
  Result<void> with_controller(std::function<void(Controller&)> hook) override;
  Result<void> show_not_responding() override;

  // Main thread: the window around the view has left full screen; an element of its page
  // that still fills the view leaves it too.
  void window_left_full_screen();

 private:
  struct Navigation {
    UINT64 id = 0;
    std::string uri;
    bool cancelled = false;
  };

  void ready(HRESULT result, ICoreWebView2Controller* controller, ComPtr<ICoreWebView2Environment> environment);
  Result<void> wire(const ComPtr<ICoreWebView2Environment>& environment);
  // The view takes what it is asked from now on, after what was queued.
  void start();
  void when_ready(std::function<void()> task);
  Result<void> go(const std::string& url);
  void place();
  ControllerPort controller_port();
  std::optional<std::string> navigation_address(UINT64 id) const;
  void remember(UINT64 id, std::string uri, bool cancelled);

  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void on_bar_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  // The page's document as the runtime starts it (ContentLoading), its DOM ready, and the
  // certificate a server gave that the runtime does not trust (view_pages.cpp).
  void on_content_loading(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args);
  void on_dom_content_loaded(ICoreWebView2DOMContentLoadedEventArgs* args);
  void on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args);
  void wire_pages();
  void on_frame_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  // The time limit of a top-level navigation (view_pages.cpp).
  void watch(UINT64 id);
  void answered();
  bool timed_out(UINT64 id) const { return id != 0 && id == timed_out_; }
  // The top document is a page of the site, where the overlay takes pushes.
  bool overlay_page() const;
  void repush();

  // What the site's pages ask beside navigations (view_asks.cpp): new windows, permissions, site
  // notifications, the overlay's requests.
  void wire_asks(const ComPtr<ICoreWebView2Environment>& environment);
  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  void on_permission(ICoreWebView2PermissionRequestedEventArgs* args, bool from_frame);
  void on_app_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_notification(ICoreWebView2NotificationReceivedEventArgs* args);
  // The init script as the view runs it: told how it asks the app where the view claims that.
  std::string init_script_text() const;

  // ---- What a page asks of the window around it (page_window.cpp) ----
  // The title bar never zooms, also with a zoom its site kept from before.
  void hold_bar_zoom();
  void watch_full_screen();
  void watch_window_keys();
  // A report of a page that does not answer: false when the card asks about it already (the
  // runtime repeats it every few seconds), or the user said Wait a moment ago.
  bool unresponsive_news();
  // The page's process ended or the view goes: no card asks about it any more.
  void hang_over();
  void place_hang_card();
  void ask_if_answering();
  void hang_wait();
  void hang_reload();

  ViewContext context_;
  HWND parent_;
  ViewSpec spec_;
  Rect rect_;
  bool visible_ = true;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::vector<std::function<void()>> queued_;
  // Every hook given, run again on a view made again.
  std::vector<std::function<void(Controller&)>> hooks_;
  // The app's own last address: the only local page the view may go to.
  std::string app_address_;
  std::string first_page_;
  std::string shown_;
  bool made_ = false;
  bool script_missing_ = false;  // its init script was refused: no eval runs
  bool open_ = false;  // controller made and its script in: requests no longer queue
  bool closed_ = false;
  // The browser process is gone and closed the controller with it: nothing is asked of it until
  // the view is made again.
  bool dead_ = false;
  bool given_up_ = false;
  unsigned attempt_ = 0;
  int failures_ = 0;  // in a row
  std::deque<Navigation> navigations_;  // the last few, for their addresses
  // The overlay's requests to the caught paths are claimed by this view (view_asks.cpp).
  bool claims_app_requests_ = false;
  ComPtr<ICoreWebView2Environment> environment_;  // for the claimed requests' answers
  std::unique_ptr<SiteNotifications> notifications_;  // the site's, once it shows one
  UINT64 latest_ = 0;
  // The top document the runtime last started for a page (not its own error pages): pushes
  // into the overlay go there only when it is a page of the site.
  std::string document_;
  // The newest push into the overlay, given again once the page's DOM is ready: one that
  // arrived before the overlay script had run is otherwise lost.
  std::string last_push_;
  bool has_dom_event_ = false;  // the runtime tells of DOMContentLoaded (ICoreWebView2_2)
  Timers timers_;
  unsigned watching_ = 0;  // the time limit's generation: an older one's timer does nothing
  UINT64 watched_ = 0;
  UINT64 timed_out_ = 0;

  std::unique_ptr<HangCard> hang_card_;
  bool hang_asked_ = false;
  std::chrono::steady_clock::time_point waited_{};
  unsigned hang_ping_ = 0;  // the newest no-op asked of a stuck page; its answer ends the hang
  bool full_screen_element_ = false;
};

}  // namespace kesa::shell::win32::webview2
