// One child view of a window: a WebKitWebView with its own user content manager, placed on the
// window's plane at a rectangle in physical pixels.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/controller.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/engine.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/hang_card.h"
#include "shell/gtk/keys.h"
#include "shell/gtk/activation.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/notifications.h"
#include "shell/shell.h"

namespace kesa::shell::gtk {

class WindowImpl;

class ViewImpl final : public View {
 public:
  struct Options {
    std::chrono::milliseconds navigation_timeout;
  };
  // Main thread. The window must outlive the GTK side of the view.
  ViewImpl(std::shared_ptr<MainThread> main, const Engine& engine, WindowImpl& window, ViewSpec spec,
           Options options);
  ~ViewImpl() override;
  ViewImpl(const ViewImpl&) = delete;
  ViewImpl& operator=(const ViewImpl&) = delete;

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

  // Main thread.
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  void place(Rect rect);  // at the window's current scale
  void start(const std::string& first_url);  // a held first page is dropped for this one
  // The first page waits until another view's page has answered (release), or `bound` at most.
  void hold(std::string first_url, std::chrono::milliseconds bound);
  void release();
  // The current page was asked of the network and has neither answered nor failed yet.
  bool awaiting_answer() const { return awaiting_answer_; }
  void detach();  // the window is going away
  bool alive() const { return alive_; }

 private:
  // The main frame's current navigation, from its start: what the core said of it. A judgement
  // belongs to this one navigation and ends with it.
  struct MainNavigation {
    std::string allowed_uri;   // the address the core let load
    std::string answered_uri;  // the address whose answer the main frame shows, once it came
    bool refused = false;      // refused by the core; never asked of again
    bool failed = false;
    bool timed_out = false;
    std::optional<std::int32_t> tls_status;
  };

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_activation(GtkWidget*, GdkEvent*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean on_timeout(gpointer);
  static gboolean on_hold_over(gpointer);
  static gboolean on_failed_page_due(gpointer);
  // web_process.cpp: the view's web process ended; the core decides where the view goes.
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  // web_process.cpp: a page that stops answering, noticed by asking it for a no-op now and then.
  static gboolean on_hang_tick(gpointer);
  static gboolean on_hang_input(GtkWidget*, GdkEvent*, gpointer);
  static void on_hang_load(WebKitWebView*, WebKitLoadEvent, gpointer);
  void watch_hangs();
  // The page is in use: asked every second again.
  void hang_activity();
  void pace_hang_ticks(guint ms);
  void hang_tick();
  void hang_wait();
  void hang_reload();
  // Ends a process that does not answer, so that the next load is not queued behind it.
  void end_if_stuck();
  void end_process();
  // web_process.cpp: a page waiting in alert(), confirm() or prompt() is not stuck.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static void on_child_removed(GtkContainer*, GtkWidget*, gpointer);
  // web_process.cpp: the app's navigation to `url` went to the page's process; one that does
  // not answer soon is ended and `url` loaded in a new one.
  void watch_navigation(const std::string& url);
  static gboolean on_navigation_unanswered(gpointer);
  // web_process.cpp: the network process restarted and forgot the demo site's certificate:
  // given again, and the page loaded again once. True when it did so.
  bool trust_again(const char* uri, GTlsCertificate* certificate);
  static gboolean on_trusted_again(gpointer);

  bool decide_navigation(WebKitPolicyDecision* decision);
  // The page asks for a window in answer to the user: during or just after an action, which
  // it uses up.
  bool user_acted(WebKitNavigationAction* action);
  bool download_asked(const std::string& uri);
  void tell_new_window(WebKitNavigationAction* action, const std::string& uri);
  bool screened(const std::string& uri, bool gesture);
  static void on_app_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer);
  void watch_notifications();
  void notification_clicked(const std::string& page, const std::string& token);
  bool decide_response(WebKitPolicyDecision* decision);
  bool ask(const std::string& uri);
  bool judge_main(const std::string& uri);
  bool top_level_known() const;
  void start_timer();
  void stop_timer();
  void answered();
  void cancel_hold();
  // Tells the core; unless a newer navigation has begun by then, the failure is shown on the
  // local page failed.html.
  void report_failure(const std::string& uri, std::int32_t status, std::uint64_t generation);
  template <typename F>
  auto on_main(F f) -> decltype(f());

  std::shared_ptr<MainThread> main_;
  WindowImpl& window_;
  ViewSpec spec_;
  Options options_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<ControllerImpl> controller_;
  KeyTracker keys_;
  Activation activation_;
  std::unique_ptr<Downloads> downloads_;
  Rect rect_;
  bool alive_ = true;
  // A navigation allowed at its action as a top-level one, until its load starts.
  std::string allowed_at_action_;
  // The address of the navigation the app itself just asked for, until its action is decided.
  std::string own_load_;
  // The last address a navigation sending data was refused for.
  std::string refused_send_;
  MainNavigation navigation_;
  // The engine's own address of the view is a newer navigation's as soon as one is asked for,
  // also while the older one's page still commits and finishes: load events, and the bridge's
  // check of the page that asks, use this instead.
  std::string shown_uri_;
  guint timer_ = 0;
  bool awaiting_answer_ = false;
  std::optional<std::string> held_;
  guint hold_timer_ = 0;
  std::uint64_t generation_ = 0;  // counts the navigations begun
  GObjectPtr<GTlsCertificate> site_certificate_;
  bool trusted_again_ = false;  // until a page commits: a second refusal is a real one
  guint hang_tick_ = 0;
  guint hang_tick_ms_ = 0;
  std::chrono::steady_clock::time_point last_active_;  // the last input or load
  bool ping_out_ = false;
  bool stuck_ = false;
  bool asked_ = false;
  std::chrono::steady_clock::time_point ping_sent_, stuck_since_;
  bool in_dialog_ = false;
  // A page has been shown in the view's present process.
  bool page_live_ = false;
  guint probe_timer_ = 0;
  std::uint64_t probe_id_ = 0, probe_generation_ = 0;
  std::string probe_url_;
  std::unique_ptr<HangCard> hang_card_;
  std::unique_ptr<DesktopNotifications> notifications_;
  // When the top page's own script last marked a notification request of its own.
  std::optional<std::chrono::steady_clock::time_point> top_asked_;
  // How callbacks that outlive a signal find the view: null once it is gone.
  std::shared_ptr<std::atomic<ViewImpl*>> handle_;
};

}  // namespace kesa::shell::gtk
