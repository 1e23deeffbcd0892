// A view's web processes: one ending (a crash, the kernel's out-of-memory killer, which the
// engine also reports as a crash, the engine's own memory limit, or the app's own request), one
// that stops answering, and a network process that forgot the demo site's certificate.
#include "shell/gtk/view.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "main/config.h"
#include "shell/gtk/engine.h"
#include "shell/gtk/window.h"

namespace kesa::shell::gtk {
namespace {

ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return ProcessEnd::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return ProcessEnd::EndedByApp;
    case WEBKIT_WEB_PROCESS_CRASHED: break;
  }
  return ProcessEnd::Crashed;
}

}  // namespace

void ViewImpl::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  // Whatever the ended process was loading will not answer now.
  self->stop_timer();
  self->answered();
  self->stuck_ = false;
  self->asked_ = false;
  self->ping_out_ = false;
  self->in_dialog_ = false;
  self->page_live_ = false;
  if (self->probe_timer_ != 0) g_source_remove(std::exchange(self->probe_timer_, 0));
  if (self->hang_card_) self->hang_card_->hide();
  if (self->spec_.on_process_ended) self->spec_.on_process_ended(process_end(reason), self->shown_uri_);
}

}  // namespace kesa::shell::gtk

namespace kesa::shell::gtk {
namespace {

constexpr double MEMORY_POLL_S = 5.0;

// A web process's memory limit, in MiB. Game pages here stay within a few hundred MiB; a quarter
// of the machine stops a page that leaks before it pushes the desktop into swap on a small
// machine, at least 1 GiB so no real game is ever stopped, and at most 4 GiB, past which a page
// only leaks.
unsigned memory_limit_mb() {
#ifdef KESA_TEST_HOOKS
  if (const char* forced = std::getenv("KESA_TEST_MEMORY_LIMIT_MB"); forced != nullptr && std::atoi(forced) > 0) {
    return static_cast<unsigned>(std::atoi(forced));
  }
#endif
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  const unsigned long long total_mb =
      pages > 0 && page > 0 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page) >> 20 : 0;
  return static_cast<unsigned>(std::clamp<unsigned long long>(total_mb / 4, 1024, 4096));
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(WebKitWebsiteDataManager* data) {
  // The engine frees caches past the conservative and strict shares of the limit; past the
  // kill share (never, unless set, and it must lie above the strict one) it ends the process,
  // which the view then reports with the memory reason. Checked every 5 s: a page that
  // allocates fast gets far past the limit in the default 30 s, and each check reads the whole
  // of the process's /proc smaps (milliseconds of CPU for an engine's thousand mappings), which
  // every second made an idle window cost several times what the engine alone does.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, memory_limit_mb());
  webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
  webkit_memory_pressure_settings_set_strict_threshold(memory, 0.75);
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(memory, MEMORY_POLL_S);
  // The settings are the context's from its construction on.
  auto context = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

void tune_web_processes([[maybe_unused]] WebKitWebContext* context) {
#ifdef KESA_TEST_HOOKS
  // Tests find which web process shows which page through an extension of their own.
  if (const char* dir = std::getenv("KESA_TEST_WEB_EXTENSIONS"); dir != nullptr && dir[0] != '\0') {
    webkit_web_context_set_web_extensions_directory(context, dir);
  }
#endif
}

}  // namespace kesa::shell::gtk

// ---- A page that stops answering ----
//
// The engine only notices an unresponsive web process while it waits for an answer from it, so
// the view asks its page for a no-op in the app's own script world every second while the
// window shows; a process that lets the engine's flag drop, or leaves the no-op unanswered, for
// HANG_BOUND is reported to the core, which asks the user. A page waiting in a script dialog
// answers nothing either, and is not stuck: the engine draws the dialog as a child of the view
// and removes it once answered.
//
// Each no-op wakes the app and the page's process; a page nobody has used or loaded for
// ACTIVE_FOR is asked only every IDLE_TICK_MS, so an idle window sleeps. Input or a load brings
// the every-second pace back at once, and a page found late stays on it until it answers: a
// page that hangs while in use, or once used again, gets its card as soon as before.

namespace kesa::shell::gtk {
namespace {

constexpr guint TICK_MS = 1000;
constexpr guint IDLE_TICK_MS = 30'000;
constexpr std::chrono::seconds ACTIVE_FOR{5};
constexpr std::chrono::milliseconds PING_LATE{1500};
constexpr std::chrono::seconds HANG_BOUND{5};
// An app navigation first goes to the page's own process, which answers at once unless stuck.
constexpr guint NAVIGATION_ANSWER_MS = 1000;

struct Ping {
  std::shared_ptr<std::atomic<ViewImpl*>> handle;
};

struct Probe {
  std::shared_ptr<std::atomic<ViewImpl*>> handle;
  std::uint64_t id;
};

}  // namespace

void ViewImpl::watch_hangs() {
  if (!spec_.on_process_ended) return;
  for (const char* input : {"button-press-event", "key-press-event", "scroll-event", "touch-event", "motion-notify-event"}) {
    g_signal_connect(view_.get(), input, G_CALLBACK(on_hang_input), this);
  }
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_hang_load), this);
  hang_activity();
}

gboolean ViewImpl::on_hang_tick(gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  const auto handle = self->handle_;
  self->hang_tick();
  // Asking the user may have let the view go.
  if (handle->load() != self || self->hang_tick_ == 0) return G_SOURCE_REMOVE;
  const bool active = self->stuck_ || std::chrono::steady_clock::now() - self->last_active_ < ACTIVE_FOR;
  const guint pace = active ? TICK_MS : IDLE_TICK_MS;
  if (pace == self->hang_tick_ms_) return G_SOURCE_CONTINUE;
  self->hang_tick_ = 0;  // this source ends with this call
  self->pace_hang_ticks(pace);
  return G_SOURCE_REMOVE;
}

gboolean ViewImpl::on_hang_input(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<ViewImpl*>(data)->hang_activity();
  return FALSE;
}

void ViewImpl::on_hang_load(WebKitWebView*, WebKitLoadEvent, gpointer data) {
  static_cast<ViewImpl*>(data)->hang_activity();
}

void ViewImpl::hang_activity() {
  if (!spec_.on_process_ended || !alive_) return;  // not watched
  last_active_ = std::chrono::steady_clock::now();
  if (hang_tick_ == 0 || hang_tick_ms_ != TICK_MS) pace_hang_ticks(TICK_MS);
}

void ViewImpl::pace_hang_ticks(guint ms) {
  if (hang_tick_ != 0) g_source_remove(hang_tick_);
  hang_tick_ms_ = ms;
  hang_tick_ = g_timeout_add(ms, &ViewImpl::on_hang_tick, this);
}

void ViewImpl::hang_tick() {
  const auto now = std::chrono::steady_clock::now();
  if (!gtk_widget_get_mapped(widget())) return;  // nothing to ask about while nothing shows
  if (in_dialog_) {
    stuck_ = false;
    asked_ = false;
    return;
  }
  const bool late = ping_out_ && now - ping_sent_ >= PING_LATE;
  if (webkit_web_view_get_is_web_process_responsive(view_.get()) && !late) {
    stuck_ = false;
    asked_ = false;
    if (hang_card_) hang_card_->hide();
  } else if (!stuck_) {
    stuck_ = true;
    stuck_since_ = now;
  } else if (!asked_ && now - stuck_since_ >= HANG_BOUND) {
    asked_ = true;
    spec_.on_process_ended(ProcessEnd::Unresponsive, shown_uri_);
  }
  if (ping_out_) return;
  ping_out_ = true;
  ping_sent_ = now;
  webkit_web_view_evaluate_javascript(
      view_.get(), "0", 1, spec_.script_world == ScriptWorld::App ? "kesa" : nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Ping> ping(static_cast<Ping*>(p));
        GErrorPtr error;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out())) {
          g_object_unref(value);
        }
        if (auto* view = ping->handle->load()) view->ping_out_ = false;
      },
      new Ping{handle_});
}

Result<void> ViewImpl::show_not_responding() {
  return main_->call<void>([&]() -> Result<void> {
    if (!alive_) return fail("the view is gone");
    if (!hang_card_) {
      hang_card_ = std::make_unique<HangCard>(window_.plane(), [this] { hang_wait(); }, [this] { hang_reload(); });
    }
    const int scale = std::max(1, window_.scale());
    hang_card_->show(rect_.x / scale, rect_.y / scale, static_cast<int>(rect_.width) / scale,
                     static_cast<int>(rect_.height) / scale);
    return ok();
  });
}

// Asked again once the page has gone another while without answering.
void ViewImpl::hang_wait() {
  if (hang_card_) hang_card_->hide();
  asked_ = false;
  stuck_since_ = std::chrono::steady_clock::now();
}

void ViewImpl::hang_reload() {
  if (hang_card_) hang_card_->hide();
  const std::string target = shown_uri_;
  end_if_stuck();
  if (!target.empty()) start(target);
}

void ViewImpl::end_if_stuck() {
  if (!stuck_ && webkit_web_view_get_is_web_process_responsive(view_.get())) return;
  end_process();
}

void ViewImpl::end_process() {
  stuck_ = false;
  asked_ = false;
  ping_out_ = false;
  webkit_web_view_terminate_web_process(view_.get());
}

gboolean ViewImpl::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  self->in_dialog_ = true;
  if (self->hang_card_) self->hang_card_->hide();
  return FALSE;  // the engine's own dialog shows it
}

void ViewImpl::on_child_removed(GtkContainer*, GtkWidget*, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  if (!std::exchange(self->in_dialog_, false)) return;
  // The page runs again from now on; a no-op asked during the dialog is answered after it.
  self->stuck_ = false;
  self->asked_ = false;
  self->ping_sent_ = std::chrono::steady_clock::now();
  self->hang_activity();
}

void ViewImpl::watch_navigation(const std::string& url) {
  if (probe_timer_ != 0) g_source_remove(std::exchange(probe_timer_, 0));
  // A process still starting, or a page in a dialog, answers late without being stuck.
  if (!spec_.on_process_ended || !page_live_ || in_dialog_) return;
  probe_url_ = url;
  probe_generation_ = generation_;
  webkit_web_view_evaluate_javascript(
      view_.get(), "0", 1, spec_.script_world == ScriptWorld::App ? "kesa" : nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Probe> probe(static_cast<Probe*>(p));
        GErrorPtr error;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out())) {
          g_object_unref(value);
        }
        auto* view = probe->handle->load();
        if (view != nullptr && view->probe_id_ == probe->id && view->probe_timer_ != 0) {
          g_source_remove(std::exchange(view->probe_timer_, 0));
        }
      },
      new Probe{handle_, ++probe_id_});
  probe_timer_ = g_timeout_add(NAVIGATION_ANSWER_MS, &ViewImpl::on_navigation_unanswered, this);
}

// Neither the no-op nor the load has begun: the asked address, not the shown one, is loaded
// in a new process.
gboolean ViewImpl::on_navigation_unanswered(gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  self->probe_timer_ = 0;
  if (self->generation_ != self->probe_generation_) return G_SOURCE_REMOVE;
  const std::string target = self->probe_url_;
  self->end_process();
  self->start(target);
  return G_SOURCE_REMOVE;
}

}  // namespace kesa::shell::gtk

// ---- The network process ----
//
// Nothing announces that the network process has restarted (2.50), and a new one knows nothing
// of the certificate given to the first for the demo site: a TLS failure on the site host whose
// certificate is exactly the one the build trusts means just that.

namespace kesa::shell::gtk {
namespace {

struct Again {
  std::shared_ptr<std::atomic<ViewImpl*>> handle;
  std::uint64_t generation;
  std::string uri;
};

std::string host_of(const char* uri) {
  GUri* parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (parsed == nullptr) return {};
  const char* host = g_uri_get_host(parsed);
  std::string out = host != nullptr ? host : "";
  g_uri_unref(parsed);
  return out;
}

}  // namespace

bool ViewImpl::trust_again(const char* uri, GTlsCertificate* certificate) {
  if (trusted_again_ || !site_certificate_ || certificate == nullptr || uri == nullptr) return false;
  if (host_of(uri) != config::SITE_HOST || !g_tls_certificate_is_same(certificate, site_certificate_.get())) {
    return false;
  }
  trusted_again_ = true;
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view_.get()), site_certificate_.get(),
                                                    std::string(config::SITE_HOST).c_str());
  // The load's own end follows this signal: it counts as failed, and the page is asked for
  // again after it.
  navigation_.failed = true;
  stop_timer();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, &ViewImpl::on_trusted_again, new Again{handle_, generation_, uri},
      [](gpointer p) { delete static_cast<Again*>(p); });
  return true;
}

gboolean ViewImpl::on_trusted_again(gpointer data) {
  const auto* again = static_cast<const Again*>(data);
  auto* self = again->handle->load();
  if (self != nullptr && self->alive_ && self->generation_ == again->generation) self->start(again->uri);
  return G_SOURCE_REMOVE;
}

}  // namespace kesa::shell::gtk
