// What the site view does with the pages the runtime shows: a page's start and its DOM ready
// (the overlay's pushes), the time limit of a navigation, the demo site's certificate, and a
// frame whose process crashed.
#include <vector>

#include "main/config.h"
#include "shell/win32/webview2/failures.h"
#include "shell/win32/webview2/view.h"
#include "win/win.h"

namespace kesa::shell::win32::webview2 {

void WebView::wire_pages() {
  std::weak_ptr<WebView> weak = weak_from_this();
  EventRegistrationToken token{};
  ComPtr<ICoreWebView2_2> dom;
  if (spec_.init_script && SUCCEEDED(webview_.As(&dom))) {
    has_dom_event_ = SUCCEEDED(dom->add_DOMContentLoaded(
        handler<ICoreWebView2DOMContentLoadedEventHandler>([weak](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs* args) {
          if (auto self = weak.lock()) self->on_dom_content_loaded(args);
        }).Get(),
        &token));
  }
  // Only a build that pins the demo site's certificate handles certificate errors at all: the
  // release build leaves every one to the runtime.
  ComPtr<ICoreWebView2_14> certificates;
  if (!std::string_view(build::DEMO_CERT_PEM).empty() && SUCCEEDED(webview_.As(&certificates))) {
    certificates->add_ServerCertificateErrorDetected(
        handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
              if (auto self = weak.lock()) self->on_certificate_error(args);
            })
            .Get(),
        &token);
  }
}

void WebView::on_content_loading(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
  // The runtime's own error page is no page of the site starting: no new keys, no push.
  BOOL error_page = FALSE;
  if (SUCCEEDED(args->get_IsErrorPage(&error_page)) && error_page) {
    document_.clear();
    return;
  }
  answered();
  LPWSTR source = nullptr;
  if (FAILED(sender->get_Source(&source))) return;
  document_ = take_string(source);
  if (spec_.on_page_load) spec_.on_page_load(PageLoad::Started, document_);
}

void WebView::on_dom_content_loaded(ICoreWebView2DOMContentLoadedEventArgs*) {
  if (!last_push_.empty()) repush();
}

bool WebView::overlay_page() const { return win::site_page(document_).has_value(); }

void WebView::repush() {
  if (webview_ && !dead_ && overlay_page()) webview_->ExecuteScript(kesa::win32::to_utf16(last_push_).c_str(), nullptr);
}

void WebView::on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
  LPWSTR uri = nullptr;
  ComPtr<ICoreWebView2Certificate> certificate;
  LPWSTR pem = nullptr;
  if (FAILED(args->get_RequestUri(&uri))) return;
  const std::string address = take_string(uri);
  if (FAILED(args->get_ServerCertificate(&certificate)) || !certificate || FAILED(certificate->ToPemEncoding(&pem))) return;
  // Any other certificate keeps the runtime's default: its own error page.
  if (trusted_demo_certificate(address, take_string(pem), build::DEMO_CERT_PEM)) {
    args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
  }
}

void WebView::on_frame_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  ComPtr<ICoreWebView2ProcessFailedEventArgs2> more;
  ComPtr<ICoreWebView2FrameInfoCollection> collection;
  ComPtr<ICoreWebView2FrameInfoCollectionIterator> it;
  std::vector<FailedFrame> frames;
  if (SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&more))) && SUCCEEDED(more->get_FrameInfosForFailedProcess(&collection)) &&
      collection && SUCCEEDED(collection->GetIterator(&it)) && it) {
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrent(&has)) && has) {
      ComPtr<ICoreWebView2FrameInfo> frame;
      if (SUCCEEDED(it->GetCurrent(&frame)) && frame) {
        FailedFrame failed;
        LPWSTR source = nullptr;
        if (SUCCEEDED(frame->get_Source(&source))) failed.source = take_string(source);
        frames.push_back(std::move(failed));
      }
      BOOL next = FALSE;
      if (FAILED(it->MoveNext(&next)) || !next) break;
    }
  }
  if (frame_crash_reloads(frames, shown_)) {
    if (spec_.on_process_ended) spec_.on_process_ended(ProcessEnd::Crashed, shown_);
    return;
  }
  if (context_.log) {
    std::string sources;
    for (const auto& f : frames) sources += (sources.empty() ? "" : ", ") + f.source;
    context_.log("web view " + spec_.label + ": a frame's process ended (" + (sources.empty() ? "unnamed" : sources) + ")");
  }
}

// ---- The time limit ----
//
// A server that accepts and never answers keeps the runtime waiting for ever: the navigation
// is stopped at the limit, and the port reports it as timed out (the core's offline page).
void WebView::watch(UINT64 id) {
  const unsigned generation = ++watching_;
  watched_ = id;
  timed_out_ = 0;
  if (context_.navigation_timeout.count() <= 0) return;
  timers_.after(context_.navigation_timeout, [weak = weak_from_this(), generation, id] {
    auto self = weak.lock();
    if (!self || self->watching_ != generation || self->watched_ != id || !self->webview_ || self->dead_) return;
    self->timed_out_ = id;
    self->watched_ = 0;
    if (self->context_.log) self->context_.log("web view " + self->spec_.label + ": no answer in time, stopping");
    self->webview_->Stop();
  });
}

void WebView::answered() {
  ++watching_;
  watched_ = 0;
}

}  // namespace kesa::shell::win32::webview2
