/*
 * Runs a TLS handshake of its own and reports once, through `done`, whether the server completed
 * it, refused the certificate or never answered. check_tls builds a heap Check, hooks the client's
 * event signal so that every handshaking connection gets an accept-certificate handler, and arms a
 * timer that cancels the connect. on_connected takes the Check back, stops the timer, sets the
 * kind and calls `done`. The Check lives from check_tls until on_connected, which is the only
 * place it is freed.
 */
#include "shell/gtk/tls_check.h"

#include <memory>
#include <string_view>

#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {
namespace {

// Owned by the pending connect between check_tls and on_connected; the signal handlers and the
// timer hold it only as a raw pointer.
struct Check {
  GObjectPtr<GSocketClient> client;
  GObjectPtr<GCancellable> cancel;
  GObjectPtr<GTlsCertificate> trusted;
  std::string trusted_host;
  std::string host;
  std::function<void(TlsVerdict)> done;
  TlsVerdict verdict;
  bool judged = false;  // the certificate was seen with errors
  guint timer = 0;
};

gboolean on_accept_certificate(GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags errors, gpointer data) {
  auto* check = static_cast<Check*>(data);
  // The engine trusts this one certificate for the site host whatever the system says.
  if (check->trusted && check->host == check->trusted_host && g_tls_certificate_is_same(peer, check->trusted.get())) {
    return TRUE;
  }
  // Only a certificate that reached this handler with errors makes a later failure count as
  // Refused rather than NoAnswer.
  check->judged = true;
  check->verdict.errors = errors;
  // Returning FALSE rejects the certificate, so the connect finishes with an error.
  return FALSE;
}

void on_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection, gpointer data) {
  // Only connections that are about to do the client handshake get the certificate handler.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_accept_certificate), data);
}

gboolean on_bound(gpointer data) {
  auto* check = static_cast<Check*>(data);
  // Zeroed first, so on_connected does not remove a source that is already finishing.
  check->timer = 0;
  // Cancelling makes the connect finish with an error, so on_connected still runs and frees the
  // Check.
  g_cancellable_cancel(check->cancel.get());
  return G_SOURCE_REMOVE;
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership back; the Check is freed when this function returns.
  std::unique_ptr<Check> check(static_cast<Check*>(data));
  if (check->timer != 0) g_source_remove(check->timer);
  GErrorPtr error;
  auto connection = GObjectPtr<GSocketConnection>::adopt(
      g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(source), result, error.out()));
  if (connection) {
    check->verdict.kind = TlsVerdict::Kind::Accepted;
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  } else {
    // A timeout, a resolution failure or a refused connection with no certificate seen all count
    // as NoAnswer.
    check->verdict.kind = check->judged ? TlsVerdict::Kind::Refused : TlsVerdict::Kind::NoAnswer;
  }
  check->done(check->verdict);
}

}  // namespace

void check_tls(const std::string& uri, GTlsCertificate* trusted, const std::string& trusted_host,
               std::chrono::milliseconds bound, std::function<void(TlsVerdict)> done) {
  auto check = std::make_unique<Check>();
  check->client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
  check->cancel = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  check->trusted = GObjectPtr<GTlsCertificate>::ref(trusted);
  check->trusted_host = trusted_host;
  check->done = std::move(done);
  if (GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    const char* host = g_uri_get_host(parsed);
    // The host stays empty when the URI does not parse.
    check->host = host != nullptr ? host : "";
    g_uri_unref(parsed);
  }
  g_socket_client_set_tls(check->client.get(), TRUE);
  g_signal_connect(check->client.get(), "event", G_CALLBACK(on_event), check.get());
  // The timer and the signal get the pointer before release hands ownership over to the
  // asynchronous connect.
  check->timer = g_timeout_add(static_cast<guint>(bound.count()), on_bound, check.get());
  auto* raw = check.release();
  // 443 is the port used when the URI names none.
  g_socket_client_connect_to_uri_async(raw->client.get(), uri.c_str(), 443, raw->cancel.get(), on_connected, raw);
}

}  // namespace kesa::shell::gtk
