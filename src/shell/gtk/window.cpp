#include "shell/gtk/window.h"

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "bar/drag_areas.h"
#include "frame/fit.h"
#include "main/config.h"
#include "shell/gtk/attention.h"
#include "shell/gtk/local_scheme.h"
#include "shell/gtk/monitor.h"
#include "shell/gtk/plane.h"

namespace kesa::shell::gtk {
namespace {

// A view made while another view's page is on its way over the network (the title bar, made
// just after the site's first navigation) starts its own first page once that page has
// answered: launching a second web process meanwhile delays the site's first page by about a
// fifth on a two-core machine. Bounded, so a slow site never keeps the title bar empty.
constexpr std::chrono::milliseconds FIRST_PAGE_HOLD{1000};

// A page has painted a moment after it finished loading; one that has been shown this long
// without finishing (a game still streaming) has painted too.
constexpr guint PAINTED_AFTER_FINISH_MS = 100;
constexpr guint PAINTED_AFTER_COMMIT_MS = 1000;

// The theme gives a custom title bar a 46 px minimum height and a gradient; ours is empty and
// only there so GTK draws the client-side frame with its resize edges and shadow.
std::string window_css(Rgba background) {
  char colour[64];
  std::snprintf(colour, sizeof colour, "rgba(%u,%u,%u,%.3f)", unsigned{background.r}, unsigned{background.g},
                unsigned{background.b}, background.a / 255.0);
  return std::string(".kesa-window { background-color: ") + colour +
         "; }\n"
         ".titlebar.kesa-titlebar { min-height: 0; padding: 0; margin: 0; border: none; background: none; "
         "box-shadow: none; }\n";
}

void style(GtkWidget* widget, GtkCssProvider* css, const char* css_class) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(context, css_class);
}

// A saved position that no monitor shows any more is dropped, and the window is centred.
bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    const GdkRectangle window{x, y, width, height};
    if (gdk_rectangle_intersect(&area, &window, nullptr)) return true;
  }
  return false;
}

bool on_wayland(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

guint32 server_time(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

}  // namespace

WindowImpl::WindowImpl(std::shared_ptr<MainThread> main, const Engine& engine, WindowAttributes attributes,
                       std::optional<WindowState> restore, ViewImpl::Options view_options,
                       std::function<void()> on_closed, std::function<void()> on_placed)
    : main_(std::move(main)),
      engine_(engine),
      attributes_(std::move(attributes)),
      view_options_(view_options),
      on_closed_(std::move(on_closed)),
      on_placed_(std::move(on_placed)) {
  window_ = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* w = window_.get();
  gtk_window_set_title(w, attributes_.title.c_str());

  auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), window_css(attributes_.background).c_str(), -1, nullptr);
  style(GTK_WIDGET(w), css.get(), "kesa-window");
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  style(titlebar, css.get(), "kesa-titlebar");
  // The window keeps the title bar alive while it is not in use.
  g_object_set_data_full(G_OBJECT(w), "kesa-titlebar", g_object_ref_sink(titlebar), g_object_unref);
  apply_decorations(attributes_.decorations);
  menu_ = std::make_unique<WindowMenu>(w, [this](std::string_view command) { (void)run_command(command); });

  wayland_ = on_wayland(GTK_WIDGET(w));
  // Never larger than the screen, and a minimum that fits on it: on a small screen (or a
  // scaled one) the written minimum would put the window's bottom below the screen's edge.
  GdkMonitor* monitor = monitor_of(w);
  const auto least = frame::min_size(attributes_.min_inner_size, area_of(monitor, false), frame::Hold::Floating);
  plane_ = plane_new(static_cast<int>(std::lround(least.width)), static_cast<int>(std::lround(least.height)));
  gtk_container_add(GTK_CONTAINER(w), plane_);
  gtk_widget_show(plane_);

  LogicalSize wanted = attributes_.inner_size;
  if (restore) wanted = {static_cast<double>(restore->width), static_cast<double>(restore->height)};
  const auto fitted = frame::fit_size(wanted, attributes_.min_inner_size, area_of(monitor, true));
  const int width = static_cast<int>(std::lround(fitted.width));
  const int height = static_cast<int>(std::lround(fitted.height));
  bool placed = false;
  if (restore) {
    // The compositor places windows on Wayland; a place kept under X11 stays for X11.
    if (!wayland_ && restore->x && restore->y && on_some_monitor(*restore->x, *restore->y, width, height)) {
      gtk_window_move(w, *restore->x, *restore->y);
      placed = true;
    }
    if (restore->maximized) {
      asked_maximized_ = true;
      gtk_window_maximize(w);
    }
  }
  gtk_window_set_default_size(w, width, height);
  if (attributes_.centred && !placed) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  state_ = WindowState{.width = width, .height = height, .maximized = restore && restore->maximized};
  if (restore && (placed || wayland_)) {
    state_.x = restore->x;
    state_.y = restore->y;
  }

  if (attributes_.stand_in_strip) {
    stand_in_ = std::make_unique<StandIn>(plane_, w, static_cast<int>(*attributes_.stand_in_strip),
                                          attributes_.background,
                                          [this](std::string_view command) { (void)run_command(command); });
    stand_in_->resize(width, height);
  }

  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(w, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(w, "map", G_CALLBACK(on_mapping), this);
  g_signal_connect(w, "unmap", G_CALLBACK(on_mapping), this);
  g_signal_connect(plane_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                     auto* self = static_cast<WindowImpl*>(data);
                     // GTK has handed the window's new minimum to GDK before it allocates.
                     self->reask_state();
                     const Size size = self->physical_inner_size();
                     if (size == self->last_size_) return;
                     self->last_size_ = size;
                     // The views' new sizes, set from inside this allocation, would be dropped by
                     // GTK: the resize goes out once the allocation is over. The window lives
                     // as long as the main thread's queue.
                     self->main_->post([self, size] {
                       if (!self->alive_) return;
                       if (self->stand_in_) {
                         const int s = std::max(1, self->scale());
                         self->stand_in_->resize(static_cast<int>(size.width) / s, static_cast<int>(size.height) / s);
                       }
                       self->place_cards();
                       self->emit({.kind = WindowEvent::Kind::Resized});
                     });
                   }),
                   this);
  if (attributes_.visible) gtk_widget_show(GTK_WIDGET(w));
}

WindowImpl::~WindowImpl() {
  if (!alive_) return;
  if (main_->is_current()) {
    stop_stand_in();
    drop_cards();
  } else {
    // Its timers and widgets are the main thread's; the window's own end takes them.
    main_->post_and_wait([this] {
      stop_stand_in();
      drop_cards();
    });
  }
  for (const guint source : {std::exchange(drag_watch_, 0), std::exchange(placed_timer_, 0)}) {
    if (source != 0) main_->post([source] { g_source_remove(source); });
  }
  auto window = std::make_shared<GObjectPtr<GtkWindow>>(std::move(window_));
  auto* self = this;
  auto destroy = [window, self] {
    g_signal_handlers_disconnect_by_data(window->get(), self);
    gtk_widget_destroy(GTK_WIDGET(window->get()));
  };
  if (main_->is_current()) {
    destroy();
  } else {
    main_->post(destroy);
  }
}

template <typename F>
auto WindowImpl::on_main(F f) -> decltype(f()) {
  using R = decltype(f());
  return main_->call<typename R::value_type>([&]() -> R {
    if (!alive_) return fail("the window is closed");
    return f();
  });
}

int WindowImpl::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())); }

Size WindowImpl::physical_inner_size() const {
  int width = 0, height = 0;
  if (gtk_widget_get_mapped(plane_)) {
    width = gtk_widget_get_allocated_width(plane_);
    height = gtk_widget_get_allocated_height(plane_);
  } else {
    gtk_window_get_size(window_.get(), &width, &height);
  }
  const int s = scale();
  return {static_cast<std::uint32_t>(std::max(0, width * s)), static_cast<std::uint32_t>(std::max(0, height * s))};
}

void WindowImpl::emit(const WindowEvent& event) {
  // A handler may add another; iterate over what was there.
  auto handlers = handlers_;
  for (auto& h : handlers) h(event);
}

void WindowImpl::apply_decorations(bool on) {
  if (on == decorations_ && gtk_window_get_titlebar(window_.get()) != nullptr) return;
  decorations_ = on;
  if (on) {
    gtk_window_set_titlebar(window_.get(), nullptr);
    gtk_window_set_decorated(window_.get(), TRUE);
    return;
  }
  auto* titlebar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window_.get()), "kesa-titlebar"));
  gtk_window_set_titlebar(window_.get(), titlebar);
  gtk_widget_show(titlebar);
}

// A game played with a gamepad, or watched, gives the desktop no input: while the window is
// full screen or a page plays sound, and the window can be seen, the screen stays awake.
void WindowImpl::keep_awake() {
  GtkWindow* w = window_.get();
  const bool seen = alive_ && gtk_widget_get_mapped(GTK_WIDGET(w)) &&
                    (gdk_state_ & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
  const bool sound = std::ranges::any_of(views_, [](const auto& v) {
    return v->alive() && v->label() != config::BAR_CAPABILITY.view &&
           webkit_web_view_is_playing_audio(WEBKIT_WEB_VIEW(v->widget())) != FALSE;
  });
  idle_.set(w, seen && ((gdk_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0 || sound));
}

void WindowImpl::on_audio(GObject*, GParamSpec*, gpointer data) { static_cast<WindowImpl*>(data)->keep_awake(); }

void WindowImpl::on_mapping(GtkWidget*, gpointer data) { static_cast<WindowImpl*>(data)->keep_awake(); }

void WindowImpl::on_scale(GObject*, GParamSpec*, gpointer data) {
  static_cast<WindowImpl*>(data)->emit({.kind = WindowEvent::Kind::ScaleFactorChanged});
}

void WindowImpl::on_active(GObject* object, GParamSpec*, gpointer data) {
  const bool active = gtk_window_is_active(GTK_WINDOW(object));
  auto* self = static_cast<WindowImpl*>(data);
  if (active) {
    gtk_window_set_urgency_hint(GTK_WINDOW(object), FALSE);
    self->hand_over_.reset();
  }
  self->emit({.kind = WindowEvent::Kind::Focused, .focused = active});
}

void WindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->alive_ = false;
  self->idle_.set(nullptr, false);
  self->stop_stand_in();
  self->drop_cards();
  self->stop_drag_watch();
  if (self->placed_timer_ != 0) g_source_remove(std::exchange(self->placed_timer_, 0));
  for (auto& view : self->views_) {
    g_signal_handlers_disconnect_by_data(view->widget(), self);
    view->detach();
  }
  g_signal_handlers_disconnect_by_data(self->window_.get(), self);
  g_signal_handlers_disconnect_by_data(self->plane_, self);
  if (self->on_closed_) self->on_closed_();
}

// ---- Operations ----

void WindowImpl::accept_activation_token(const std::string& token) {
  if (alive_) hand_over_ = HandOverFocus{.token = token};
}

void WindowImpl::present_with(const std::string& token) {
  if (!alive_) return;
  if (!token.empty()) return present_with_token(window_.get(), token);
  // GTK 3 would mint a token of its own from our last input on Wayland.
  if (wayland_) return ask_attention(window_.get());
  gtk_window_present_with_time(window_.get(), server_time(window_.get()));
}

Result<void> WindowImpl::show() {
  return on_main([&]() -> Result<void> {
    gtk_widget_show(GTK_WIDGET(window_.get()));
    return ok();
  });
}

// After a hand-over the window comes forward only as far as the later copy's launcher allows:
// with its token it takes the focus, without one it asks for attention; once, however many
// handlers ask, until it is active again.
Result<void> WindowImpl::focus() {
  return on_main([&]() -> Result<void> {
    if (hand_over_) {
      if (!std::exchange(hand_over_->spent, true)) {
        if (hand_over_->token.empty()) {
          ask_attention(window_.get());
        } else {
          present_with_token(window_.get(), hand_over_->token);
        }
      }
      return ok();
    }
    gtk_window_present_with_time(window_.get(), server_time(window_.get()));
    return ok();
  });
}

Result<void> WindowImpl::set_decorations(bool on) {
  return on_main([&]() -> Result<void> {
    apply_decorations(on);
    return ok();
  });
}

Result<bool> WindowImpl::is_full_screen() {
  return on_main([&]() -> Result<bool> { return (gdk_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}

Result<void> WindowImpl::set_full_screen(bool on) {
  return on_main([&]() -> Result<void> {
    if (on) {
      gtk_window_fullscreen(window_.get());
    } else {
      gtk_window_unfullscreen(window_.get());
    }
    return ok();
  });
}

Result<bool> WindowImpl::is_maximized() {
  return on_main([&]() -> Result<bool> { return gtk_window_is_maximized(window_.get()) != FALSE; });
}

Result<bool> WindowImpl::is_minimized() {
  return on_main([&]() -> Result<bool> { return (gdk_state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

Result<void> WindowImpl::command(std::string_view name) {
  return on_main([&]() -> Result<void> {
    auto answer = run_command(name);
    if (!answer) return std::unexpected(answer.error());
    return ok();
  });
}

Result<void> WindowImpl::minimize() {
  return command("minimize");
}

Result<void> WindowImpl::unminimize() {
  return on_main([&]() -> Result<void> {
    gtk_window_deiconify(window_.get());
    return ok();
  });
}

Result<void> WindowImpl::toggle_maximize() {
  return command("toggle_maximize");
}

Result<void> WindowImpl::close() {
  return command("close");
}

Result<void> WindowImpl::start_dragging() {
  return command("start_dragging");
}

Result<Size> WindowImpl::inner_size() {
  return on_main([&]() -> Result<Size> { return physical_inner_size(); });
}

Result<double> WindowImpl::scale_factor() {
  return on_main([&]() -> Result<double> { return static_cast<double>(scale()); });
}

// GTK takes the resize edges of a client-side frame away by itself while the window is
// maximised or full screen, which are the only times they have to be off.
Result<void> WindowImpl::set_resize_borders(bool on) {
  return on_main([&]() -> Result<void> {
    resize_borders_ = on;
    return ok();
  });
}

Result<void> WindowImpl::on_event(std::function<void(const WindowEvent&)> handler) {
  return on_main([&]() -> Result<void> {
    handlers_.push_back(std::move(handler));
    return ok();
  });
}

Result<std::shared_ptr<View>> WindowImpl::add_view(ViewSpec spec, Rect rect) {
  return on_main([&]() -> Result<std::shared_ptr<View>> {
    if (spec.label.empty()) return fail("a view needs a label");
    if (find_view(spec.label)) return fail("there is a view labelled " + spec.label + " already");
    const std::string first = local_url(spec.local_page);
    const bool takes_focus = spec.takes_focus;
    auto view = std::make_shared<ViewImpl>(main_, engine_, *this, std::move(spec), view_options_);
    view->place(rect);
    gtk_widget_show(view->widget());
    if (stand_in_) {
      // Off the screen while the stand-in shows its part; it stays laid out and keeps loading.
      const bool bar = view->label() == config::BAR_CAPABILITY.view;
      if (bar ? stand_in_->strip_shown() : stand_in_->screen_shown()) gtk_widget_set_child_visible(view->widget(), FALSE);
      if (view->label() != config::BAR_CAPABILITY.view && first_screen_.empty()) first_screen_ = first;
    }
    if (takes_focus) gtk_widget_grab_focus(view->widget());
    if (view->label() == config::BAR_CAPABILITY.view) {
      g_signal_connect(view->widget(), "button-press-event", G_CALLBACK(on_bar_press), this);
    } else {
      g_signal_connect(view->widget(), "notify::is-playing-audio", G_CALLBACK(on_audio), this);
    }
    if (std::ranges::any_of(views_, [](const auto& v) { return v->alive() && v->awaiting_answer(); })) {
      view->hold(first, FIRST_PAGE_HOLD);
    } else {
      view->start(first);
    }
    views_.push_back(view);
    return std::shared_ptr<View>(view);
  });
}

// The stand-in's strip stays until the title bar's own page is there, its first screen until
// the site's first page (or the page that stands for it, like the offline page) is. The view
// comes back on screen as its page finishes, and the stand-in goes once it has painted.
void WindowImpl::page_shown(const ViewImpl& view, const std::string& uri, bool finished) {
  if (!stand_in_) return;
  if (view.label() == config::BAR_CAPABILITY.view) {
    if (strip_for_good_) return;
    if (finished && stand_in_->strip_shown() && strip_timer_ == 0) {
      gtk_widget_set_child_visible(view.widget(), TRUE);
      strip_timer_ = g_timeout_add(PAINTED_AFTER_FINISH_MS, &WindowImpl::on_strip_over, this);
    }
    return;
  }
  if (uri.empty() || uri == first_screen_ || !stand_in_->screen_shown()) return;
  if (!finished && screen_timer_ != 0) return;
  if (screen_timer_ != 0) g_source_remove(screen_timer_);
  if (finished) gtk_widget_set_child_visible(view.widget(), TRUE);
  screen_timer_ =
      g_timeout_add(finished ? PAINTED_AFTER_FINISH_MS : PAINTED_AFTER_COMMIT_MS, &WindowImpl::on_screen_over, this);
}

Result<void> WindowImpl::fall_back_to_strip() {
  return on_main([&]() -> Result<void> {
    if (!stand_in_) return fail("the window has no strip of its own");
    strip_for_good_ = true;
    if (strip_timer_ != 0) g_source_remove(std::exchange(strip_timer_, 0));
    if (auto bar = find_view(config::BAR_CAPABILITY.view)) gtk_widget_set_child_visible(bar->widget(), FALSE);
    stand_in_->strip_again();
    return ok();
  });
}

gboolean WindowImpl::on_strip_over(gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->strip_timer_ = 0;
  if (self->stand_in_) self->stand_in_->strip_done();
  return G_SOURCE_REMOVE;
}

gboolean WindowImpl::on_screen_over(gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->screen_timer_ = 0;
  for (const auto& v : self->views_) {
    if (v->alive() && v->label() != config::BAR_CAPABILITY.view) gtk_widget_set_child_visible(v->widget(), TRUE);
  }
  if (self->stand_in_) self->stand_in_->screen_done();
  return G_SOURCE_REMOVE;
}

void WindowImpl::stop_stand_in() {
  if (strip_timer_ != 0) g_source_remove(std::exchange(strip_timer_, 0));
  if (screen_timer_ != 0) g_source_remove(std::exchange(screen_timer_, 0));
  for (const auto& v : views_) {
    if (v->alive()) gtk_widget_set_child_visible(v->widget(), TRUE);
  }
  stand_in_.reset();
}

void WindowImpl::page_answered() {
  for (const auto& v : views_) v->release();
}

std::shared_ptr<ViewImpl> WindowImpl::find_view(std::string_view label) const {
  for (const auto& v : views_) {
    if (v->label() == label && v->alive()) return v;
  }
  return nullptr;
}

// The window commands, run in place on the main thread: the title bar's bridge calls them, and
// so do the port's operations of the same names.
Result<BridgeAnswer> WindowImpl::run_command(std::string_view command) {
  GtkWindow* w = window_.get();
  if (command == "minimize") {
    gtk_window_iconify(w);
  } else if (command == "toggle_maximize") {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      asked_maximized_ = true;
      gtk_window_maximize(w);
    }
  } else if (command == "close") {
    gtk_window_close(w);
  } else if (command == "start_dragging") {
    drag_from_pointer();
  } else if (command == "is_maximized") {
    return gtk_window_is_maximized(w) ? BridgeAnswer::Yes : BridgeAnswer::No;
  } else if (command.starts_with(std::string(bar::SET_DRAG_AREAS) + " ")) {
    auto areas = bar::parse_drag_areas(command.substr(bar::SET_DRAG_AREAS.size() + 1));
    if (!areas) return std::unexpected(areas.error());
    drag_areas_ = std::move(*areas);
  } else {
    return fail("no window command " + std::string(command));
  }
  return BridgeAnswer::Null;
}

}  // namespace kesa::shell::gtk
