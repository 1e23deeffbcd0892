#include "shell/gtk/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "base/panic.h"
#include "main/config.h"
#include "shell/gtk/opener.h"
#include "shell/gtk/stores.h"
#include "shell/window_state.h"

namespace kesa::shell::gtk {
namespace {

// The window whose size, position and maximised state outlive the process.
constexpr std::string_view KEPT_WINDOW = "main";

}  // namespace

AppImpl::AppImpl(Assembly assembly, Engine engine, std::unique_ptr<InstanceReceiver> receiver)
    : assembly_(std::move(assembly)),
      engine_(std::move(engine)),
      main_(std::make_shared<MainThread>()),
      receiver_(std::move(receiver)),
      links_(assembly_.deep_link_schemes, assembly_.args) {
  g_signal_connect(engine_.context.get(), "initialize-notification-permissions",
                   G_CALLBACK(&AppImpl::on_notification_permissions), this);
  if (receiver_) {
    // Runs on a receiving thread; the task only ever runs while the loop (and so this) lives.
    receiver_->start([main = main_, this](HandOver message) {
      main->post_and_wait([&] { take_hand_over(message); });
    });
  }
}

// Every new web process (the first, and each one after a recovery) starts knowing nothing: it
// is told the user's answer for the site's origin, and only that origin's.
void AppImpl::on_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<AppImpl*>(data);
  const auto allowed = self->assembly_.site_notifications ? self->assembly_.site_notifications() : std::nullopt;
  if (!allowed) return;
  const std::string site(config::SITE_ORIGIN);
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(site.c_str());
  GList* origins = g_list_prepend(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, *allowed ? origins : nullptr,
                                                         *allowed ? nullptr : origins);
  g_list_free(origins);
  webkit_security_origin_unref(origin);
}

AppImpl::~AppImpl() {
  g_signal_handlers_disconnect_by_data(engine_.context.get(), this);
  for (const guint source : signal_sources_) g_source_remove(source);
  main_->stop();
  receiver_.reset();
  main_window_.reset();
  windows_.clear();
}

Result<std::shared_ptr<Window>> AppImpl::make_window(WindowAttributes attributes) {
  return main_->call<std::shared_ptr<Window>>([&]() -> Result<std::shared_ptr<Window>> {
    if (finished_) return fail("the app is exiting");
    if (window(attributes.label)) return fail("there is a window labelled " + attributes.label + " already");
    if (attributes.dark_theme) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    const bool kept = assembly_.keep_window_state && attributes.label == KEPT_WINDOW;
    std::optional<WindowState> restore;
    if (kept && assembly_.data_folder) {
      const auto file = *assembly_.data_folder / WINDOW_STATE_FILE;
      // A folder in its place would stop every save; a huge file would hold up the window.
      if (auto line = check_state_file(file, WINDOW_STATE_MAX_SIZE); line && assembly_.log) assembly_.log(*line);
      restore = load_window_state_file(file);
    }
    auto window = std::make_shared<WindowImpl>(
        main_, engine_, std::move(attributes), restore, ViewImpl::Options{assembly_.navigation_timeout},
        [this] { window_closed(); }, kept ? std::function<void()>([this] { save_window_state(); }) : nullptr);
    windows_.push_back(window);
    if (kept) main_window_ = window;
    return std::shared_ptr<Window>(window);
  });
}

std::shared_ptr<Window> AppImpl::window(std::string_view label) {
  std::shared_ptr<Window> found;
  main_->post_and_wait([&] {
    for (const auto& w : windows_) {
      if (w->alive() && w->label() == label) found = w;
    }
  });
  return found;
}

std::shared_ptr<View> AppImpl::view(std::string_view label) {
  std::shared_ptr<View> found;
  main_->post_and_wait([&] {
    for (const auto& w : windows_) {
      if (!w->alive()) continue;
      if (auto v = w->find_view(label)) found = v;
    }
  });
  return found;
}

void AppImpl::exit(int code) {
  main_->post([this, code] { finish(code); });
}

Result<void> AppImpl::open_url(const std::string& url) {
  return main_->call<void>([&] { return open_uri(url); });
}

bool AppImpl::mouse_button_down() {
  bool down = false;
  main_->post_and_wait([&] {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
    down = (mask & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) != 0;
  });
  return down;
}

std::optional<std::string> AppImpl::launch_deep_link() { return links_.held(); }

void AppImpl::on_deep_link(std::function<void(const std::vector<std::string>& links)> handler) {
  links_.on_link(std::move(handler));
}

// A later copy's command line: a deep link in it goes to the handler first, then the
// hand-over itself.
void AppImpl::take_hand_over(const HandOver& message) {
  if (finished_) return;
  // Whatever the handlers do, the window they bring forward presents itself with the later
  // copy's token.
  if (main_window_) main_window_->accept_activation_token(message.activation_token);
  links_.take(message.args);
  if (assembly_.on_second_instance) assembly_.on_second_instance(message.args, message.cwd);
}

void AppImpl::window_closed() {
  for (const auto& w : windows_) {
    if (w->alive()) return;
  }
  if (assembly_.on_run_event) assembly_.on_run_event(*this, RunEvent::ExitRequested);
  finish(0);
}

void AppImpl::save_window_state() {
  if (!main_window_ || !assembly_.data_folder) return;
  // A failure only costs the next start its remembered size.
  (void)save_window_state_file(*assembly_.data_folder / WINDOW_STATE_FILE, main_window_->state());
}

void AppImpl::finish(int code) {
  if (finished_) return;
  finished_ = true;
  exit_code_ = code;
  save_window_state();
  if (assembly_.on_run_event) assembly_.on_run_event(*this, RunEvent::Exit);
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

// A logout, `kill` or Ctrl+C in a terminal ends the app as closing its window does: the same
// exit request, the window's state kept, the exit event, code 0.
gboolean AppImpl::on_stop_signal(gpointer data) {
  auto* self = static_cast<AppImpl*>(data);
  if (!self->finished_) {
    if (self->assembly_.on_run_event) self->assembly_.on_run_event(*self, RunEvent::ExitRequested);
    self->finish(0);
  }
  return G_SOURCE_CONTINUE;
}

void AppImpl::watch_stop_signals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal, &AppImpl::on_stop_signal, this));
  }
}

int AppImpl::run() {
  if (!main_->is_current()) panic("the event loop must run on the thread that built the shell");
  // Before the set-up: a signal that comes while it runs waits for the loop's first pass.
  watch_stop_signals();
  if (assembly_.set_up) {
    if (auto r = assembly_.set_up(*this); !r) panic("set-up failed: " + r.error());
  }
  if (assembly_.on_run_event) assembly_.on_run_event(*this, RunEvent::Ready);
  running_ = true;
  if (!finished_) gtk_main();
  running_ = false;
  main_->stop();
  return exit_code_;
}

}  // namespace kesa::shell::gtk
