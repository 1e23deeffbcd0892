// URLs as the WHATWG URL Standard parses them (https://url.spec.whatwg.org/), so that the
// navigation rules read an address exactly as the web engine does before them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesa::url {

class Url {
 public:
  // The URL API's string forms (https://url.spec.whatwg.org/#api).
  std::string href() const;
  std::string protocol() const;  // "https:"
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  const std::string& hostname() const { return host_; }
  std::string port() const;
  const std::string& pathname() const { return path_; }
  std::string search() const;
  std::string hash() const;

  // Raw parts the core needs.
  const std::string& scheme() const { return scheme_; }  // "https", no colon
  bool has_host() const { return has_host_; }           // host is not null
  // Absent and empty differ: "?" alone gives has_query() and query() == "".
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }
  const std::string& query() const { return query_; }        // without "?"
  const std::string& fragment() const { return fragment_; }  // without "#"
  const std::string& path() const { return path_; }  // the path as the parser gives it (= pathname())
  bool has_opaque_path() const { return opaque_path_; }
  std::optional<std::uint16_t> port_number() const { return port_; }

 private:
  friend class Parser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // serialized; empty when there is no host or the host is empty
  // Serialized as the path serializer gives it: "/" before every segment of a list path, or
  // the opaque path itself. Keeping it whole saves a list of strings per URL.
  std::string path_;
  std::string query_;
  std::string fragment_;
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
};

// The basic URL parser; nullopt is failure.
std::optional<Url> parse(std::string_view input);
std::optional<Url> parse(std::string_view input, const Url& base);

}  // namespace kesa::url
