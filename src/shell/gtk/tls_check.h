// A TLS handshake of our own with the server of a failed page, judged as the engine judges it
// (the system's trust, and the one certificate trusted for the site host), to learn whether the
// server answered the handshake and what it thought of the certificate.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

namespace kesa::shell::gtk {

struct TlsVerdict {
  enum class Kind {
    Refused,   // the server answered with a certificate that is not trusted for this host
    Accepted,  // the handshake completed
    NoAnswer,  // no connection, or no handshake within the bound
  };
  Kind kind = Kind::NoAnswer;
  GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
};

// Main thread; `done` is called there once, within about `bound`. `trusted` may be null.
void check_tls(const std::string& uri, GTlsCertificate* trusted, const std::string& trusted_host,
               std::chrono::milliseconds bound, std::function<void(TlsVerdict)> done);

}  // namespace kesa::shell::gtk
