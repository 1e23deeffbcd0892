// A page's load as the core sees it: started, shown, finished, failed or out of time.
#include "shell/gtk/view.h"

#include <utility>

#include "main/config.h"
#include "shell/gtk/addresses.h"
#include "shell/gtk/tls_check.h"
#include "shell/gtk/web_error.h"
#include "shell/gtk/window.h"

namespace kesa::shell::gtk {
namespace {

// How long our own handshake with a server may take when the engine's cancel leaves open
// whether the server answered at all.
constexpr std::chrono::seconds TLS_CHECK_BOUND{5};

}  // namespace

void ViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  auto& nav = self->navigation_;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A page without an answer of its own (one from the history's cache) has the view's address.
    const char* raw = webkit_web_view_get_uri(view);
    self->shown_uri_ = !nav.answered_uri.empty() ? nav.answered_uri : std::string(raw != nullptr ? raw : "");
  }
  const std::string uri = self->shown_uri_;
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      // A new navigation: nothing judged of an earlier one carries over.
      self->navigation_ = {};
      ++self->generation_;
      self->navigation_.allowed_uri = std::exchange(self->allowed_at_action_, {});
      self->start_timer();
      break;
    }
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->trusted_again_ = false;
      self->page_live_ = true;
      // The new document exists from here on: what is pushed into it now stays in it.
      self->stop_timer();
      self->answered();
      if (self->spec_.on_page_load) self->spec_.on_page_load(PageLoad::Started, uri);
      self->window_.page_shown(*self, uri, false);
      break;
    case WEBKIT_LOAD_FINISHED:
      self->stop_timer();
      self->answered();
      if (nav.failed) break;
      self->controller_->navigation_completed({.is_success = true, .web_error_status = 0, .uri = uri});
      if (self->spec_.on_page_load) self->spec_.on_page_load(PageLoad::Finished, uri);
      self->window_.page_shown(*self, uri, true);
      break;
  }
}

gboolean ViewImpl::on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate,
                                 GTlsCertificateFlags errors, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  if (self->trust_again(failing_uri, certificate)) return TRUE;  // loaded again; no load-failed
  self->navigation_.tls_status = tls_error_status(errors);
  return FALSE;  // load-failed follows
}

// The engine's own error page is never loaded: that load races with the next navigation and
// can swallow it (measured: a load_uri right after it is lost without a trace). A failure is
// shown on a local page of ours instead, an ordinary navigation, and only when no newer
// navigation has begun by then (the core's offline page, a click).
gboolean ViewImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  auto& nav = self->navigation_;
  self->stop_timer();
  self->answered();
  nav.failed = true;
  // Stopped at the core's word: the core has already sent it where it goes, and a navigation
  // it refused is no failure.
  if (nav.refused) return TRUE;
  const std::string uri = failing_uri != nullptr ? failing_uri : "";
  if (!uri.empty() && uri == self->refused_send_) return TRUE;
  std::int32_t status = web_error_status(error);
  // Failed before its response: the core still decides where it goes, once per navigation, and
  // a navigation it refused is no failure.
  if (status != web_status::OPERATION_CANCELED && !uri.empty() && !self->judge_main(uri)) return TRUE;
  if (nav.timed_out) {
    status = web_status::TIMEOUT;
  } else if (nav.tls_status) {
    status = *nav.tls_status;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && scheme_of(uri) == "https") {
    // The engine's own cancel: a handshake the server never answered, or now and then a
    // certificate it refused without saying so. A handshake of our own tells which.
    const auto generation = self->generation_;
    check_tls(uri, self->site_certificate_.get(), std::string(config::SITE_HOST), TLS_CHECK_BOUND,
              [handle = self->handle_, uri, generation](TlsVerdict verdict) {
                auto* view = handle->load();
                if (view == nullptr) return;
                if (verdict.kind == TlsVerdict::Kind::Refused) {
                  view->report_failure(uri, tls_error_status(verdict.errors), generation);
                } else {
                  view->report_failure(uri, web_status::TIMEOUT, generation);
                }
              });
    return TRUE;
  }
  self->report_failure(uri, status, self->generation_);
  return TRUE;
}

namespace {
struct FailedPage {
  std::shared_ptr<std::atomic<ViewImpl*>> handle;
  std::uint64_t generation;
  std::string uri;
};
}  // namespace

void ViewImpl::report_failure(const std::string& uri, std::int32_t status, std::uint64_t generation) {
  // A newer navigation began while the failure was being looked into: it was cut short.
  if (generation != generation_) status = web_status::OPERATION_CANCELED;
  controller_->navigation_completed({.is_success = false, .web_error_status = status, .uri = uri});
  if (status == web_status::OPERATION_CANCELED) return;
  // After what the core posted in answer (its offline page), which then goes first.
  g_idle_add_full(
      G_PRIORITY_LOW, &ViewImpl::on_failed_page_due,
      new FailedPage{.handle = handle_, .generation = generation_, .uri = failed_page_address(uri, status)},
      [](gpointer p) { delete static_cast<FailedPage*>(p); });
}

gboolean ViewImpl::on_failed_page_due(gpointer data) {
  const auto* page = static_cast<const FailedPage*>(data);
  auto* self = page->handle->load();
  if (self != nullptr && self->alive_ && self->generation_ == page->generation) self->start(page->uri);
  return G_SOURCE_REMOVE;
}

void ViewImpl::start_timer() {
  stop_timer();
  const auto ms = options_.navigation_timeout.count();
  if (ms <= 0) return;
  timer_ = g_timeout_add(static_cast<guint>(ms), &ViewImpl::on_timeout, this);
}

void ViewImpl::stop_timer() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

// The engine waits for a silent server forever; a load that outlives its deadline is stopped
// and reported as timed out, not as cancelled.
gboolean ViewImpl::on_timeout(gpointer data) {
  auto* self = static_cast<ViewImpl*>(data);
  self->timer_ = 0;
  self->navigation_.timed_out = true;
  webkit_web_view_stop_loading(self->view_.get());
  return G_SOURCE_REMOVE;
}

}  // namespace kesa::shell::gtk
