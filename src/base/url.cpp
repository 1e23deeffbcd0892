/*
 * Parses a URL string, with or without a base Url, by running the WHATWG basic URL parser's state
 * machine over the cleaned input, and serializes a Url back into its string forms. Parser::parse
 * cleans the input, then run() walks one byte position p through the states. A state that must see
 * the current byte again steps p back by one, and a state that reads a run ahead leaves p on the
 * run's last byte. Host text goes to detail::parse_host and the bytes of each component go to
 * detail::percent_encode. Parser, a friend of Url, fills its private fields, and href and the
 * getters only read them.
 */
#include "base/url.h"

#include <cstddef>

#include "base/percent_encode.h"
#include "base/url_host.h"
#include "base/utf8.h"

namespace kesa::url {
namespace {

using detail::HostKind;

// at() returns END for any position outside the input, so a state sees the end as one more code
// point after the last byte.
constexpr int END = -1;  // the EOF code point

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only a is folded to lower case, so lower must already be lower case; "%2E" matches "%2e".
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#special-scheme: whether special, and the default port (-1: none).
struct SchemeInfo {
  bool special;
  int default_port;
};

// The comparison is case-sensitive, so the scheme must already be lower-cased, as SchemeStart
// does.
SchemeInfo scheme_info(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return {true, 443};
  if (scheme == "http" || scheme == "ws") return {true, 80};
  if (scheme == "ftp") return {true, 21};
  if (scheme == "file") return {true, -1};
  return {false, -1};
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  // "C:" and "c|" qualify; "C:/" does not, because the length must be exactly 2.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  // "C:/x", "C:" and "C|#" qualify; "C:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// https://url.spec.whatwg.org/#concept-basic-url-parser, steps 1-3: leading and trailing C0
// control or space trimmed, tab and newline removed. Text that is not UTF-8 is read as the
// decoder would, with U+FFFD. Either fix copies into scratch; most input needs neither.
std::string_view clean_input(std::string_view input, std::string& scratch) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // The byte test <= 0x20 covers every C0 control and the space. Because of the trim, the input
  // never ends in a space, which OpaquePath relies on. When neither fix is needed, the returned
  // view points into the caller's input; otherwise it points into scratch, which must outlive it.
  const bool tabs = input.find_first_of("\t\n\r") != std::string_view::npos;
  const bool valid = is_valid_utf8(input);
  if (!tabs && valid) return input;
  if (tabs) {
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') scratch += c;
    }
  } else {
    scratch.assign(input);
  }
  if (!valid) scratch = to_valid_utf8(scratch);
  return scratch;
}

}  // namespace

// The basic URL parser's state machine. States follow the Standard's names; the authority and
// host states read the whole authority at once, which gives the same result as their buffer.
class Parser {
 public:
  // scratch holds any cleaned copy and lives until parse returns, which covers every use of the
  // Parser's view. url is returned only after run() succeeds, so a failed parse yields nothing
  // half-built.
  static std::optional<Url> parse(std::string_view input, const Url* base) {
    std::string scratch;
    Url url;
    if (!Parser(clean_input(input, scratch), base, url).run()) return std::nullopt;
    return url;
  }

 private:
  // The Parser stores only a view and references, so input, base and url must outlive it.
  Parser(std::string_view input, const Url* base, Url& url) : in_(input), base_(base), url_(url) {}

  bool run();

  // The Standard's scheme state is folded into SchemeStart, and its host and port states into
  // Authority, so they have no entry here.
  enum class State {
    SchemeStart,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // Bytes are widened through unsigned char, so a non-ASCII byte reads as 128..255 and never
  // equals END (-1); negative positions also read as END.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : END;
  }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(in_.size()); }
  std::string_view from(std::ptrdiff_t i) const { return in_.substr(static_cast<std::size_t>(i)); }
  bool is_file() const { return url_.scheme_ == "file"; }

  // set_scheme and scheme_changed keep special_ and default_port_ in step with url_.scheme_. Every
  // write to the scheme goes through one of them, or host and port parsing would use the wrong
  // rules.
  void set_scheme(std::string_view scheme) {
    url_.scheme_.assign(scheme);
    scheme_changed();
  }
  void scheme_changed() {
    const SchemeInfo info = scheme_info(url_.scheme_);
    special_ = info.special;
    default_port_ = info.default_port;
  }
  // Copies every field host_and_port would set, so the result carries the base's credentials, host
  // and port unchanged.
  void copy_authority(const Url& base) {
    url_.username_ = base.username_;
    url_.password_ = base.password_;
    url_.host_ = base.host_;
    url_.has_host_ = base.has_host_;
    url_.port_ = base.port_;
  }
  void copy_query(const Url& base) {
    url_.query_ = base.query_;
    url_.has_query_ = base.has_query_;
  }
  // These differ only in has_query_: start_query means a "?" was seen, so an empty query still
  // serializes as "?".
  void clear_query() {
    url_.query_.clear();
    url_.has_query_ = false;
  }
  void start_query() {
    url_.query_.clear();
    url_.has_query_ = true;
  }
  void start_fragment() {
    url_.fragment_.clear();
    url_.has_fragment_ = true;
  }

  // https://url.spec.whatwg.org/#shorten-a-urls-path
  void shorten() {
    // A file path that is exactly a drive letter such as "/C:" is kept, so ".." cannot climb above
    // the drive. Otherwise the last "/segment" is cut: "/a/b" becomes "/a", "/a" becomes "", and
    // "" stays "".
    std::string& path = url_.path_;
    if (is_file() && path.size() == 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':') return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  // The path state's buffer is written straight into the path after a "/"; finishing the
  // segment applies the dot-segment rules to what was written.
  void start_segment(std::string_view text = {}) {
    // segment_start_ is the index just past the new '/', so finish_segment finds the segment there
    // and its slash at segment_start_ - 1.
    url_.path_ += '/';
    segment_start_ = url_.path_.size();
    url_.path_ += text;
  }
  void finish_segment(bool slash_follows);

  bool authority(std::ptrdiff_t& p);
  bool host_and_port(std::string_view text);

  std::string_view in_;
  const Url* base_;
  Url& url_;
  // Both values are derived from url_.scheme_ by scheme_changed. A default_port_ of -1 never
  // matches a parsed port, so non-special URLs keep any port they are given.
  bool special_ = false;
  int default_port_ = -1;
  // Meaningful only while the Path state is inside a segment begun by start_segment.
  std::size_t segment_start_ = 0;
};

// https://url.spec.whatwg.org/#path-state, at the end of a segment.
void Parser::finish_segment(bool slash_follows) {
  std::string& path = url_.path_;
  const std::string_view segment = std::string_view(path).substr(segment_start_);
  // For "/a/b/.." with segment_start_ 5, resize(4) gives "/a/b" and shorten gives "/a". With no
  // slash following, a '/' is added, giving "/a/"; with a slash following, the next start_segment
  // adds it instead.
  if (is_double_dot(segment)) {
    path.resize(segment_start_ - 1);
    shorten();
    if (!slash_follows) path += '/';
  } else if (is_single_dot(segment)) {
    path.resize(slash_follows ? segment_start_ - 1 : segment_start_);
  } else if (is_file() && segment_start_ == 1 && is_windows_drive_letter(segment)) {
    path[segment_start_ + 1] = ':';
  }
}

// https://url.spec.whatwg.org/#authority-state up to the port state: p is at the first code
// point of the authority and ends on its last.
bool Parser::authority(std::ptrdiff_t& p) {
  // The scan stops at the first '/', '?' or '#', or '\\' for special schemes. end is left at the
  // terminator's index or at size().
  std::ptrdiff_t end = p;
  for (; end < size(); ++end) {
    const int c = at(end);
    if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
  }
  std::string_view text = in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
  // Credentials are everything before the last "@"; an "@" before it is part of them and
  // encoded, and the first ":" splits username from password.
  const std::size_t at_sign = text.rfind('@');
  if (at_sign != std::string_view::npos) {
    const std::string_view userinfo = text.substr(0, at_sign);
    const std::size_t colon = userinfo.find(':');
    // With no ':', substr(0, npos) is the whole userinfo, and the password is written only when a
    // ':' exists.
    detail::percent_encode(url_.username_, userinfo.substr(0, colon), detail::USERINFO_SET);
    if (colon != std::string_view::npos) {
      detail::percent_encode(url_.password_, userinfo.substr(colon + 1), detail::USERINFO_SET);
    }
    text.remove_prefix(at_sign + 1);
    if (text.empty()) return false;
  }
  if (!host_and_port(text)) return false;
  // p ends on the authority's last byte, or one before it when the authority is empty, so the
  // loop's ++p lands on the terminator, which PathStart reads.
  p = end - 1;
  return true;
}

// https://url.spec.whatwg.org/#host-state and #port-state
bool Parser::host_and_port(std::string_view text) {
  // Only a ':' outside "[...]" starts the port, so the colons of an IPv6 literal stay in the host;
  // the scan stops at the first such ':'.
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < text.size() && colon == std::string_view::npos; ++i) {
    if (text[i] == '[') inside_brackets = true;
    if (text[i] == ']') inside_brackets = false;
    if (text[i] == ':' && !inside_brackets) colon = i;
  }
  const std::string_view host = text.substr(0, colon);
  if (host.empty() && (special_ || colon != std::string_view::npos)) return false;
  if (!detail::parse_host(host, special_ ? HostKind::Domain : HostKind::Opaque, url_.host_)) return false;
  url_.has_host_ = true;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = text.substr(colon + 1);
  // value is checked after every digit, so it never exceeds 655359 before failing. An empty port,
  // as in "h:", is accepted and sets nothing.
  long value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  if (!port.empty() && value != default_port_) url_.port_ = static_cast<std::uint16_t>(value);
  return true;
}

// Each pass reads c at p and runs one state, and a --p hands the same byte to the next state. p
// reaches size() only through the loop's ++p, so the parse returns true only after some state has
// handled END, which is how Path closes its last segment.
bool Parser::run() {
  State state = State::SchemeStart;
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart: {
        // https://url.spec.whatwg.org/#scheme-start-state and #scheme-state
        std::ptrdiff_t colon = 0;
        // A scheme is a letter followed by letters, digits, '+', '-' or '.', up to a ':'. Anything
        // else, such as "1a:" or "a b:", is reparsed from byte 0 as a scheme-less input.
        if (is_alpha(c)) {
          colon = 1;
          while (is_scheme_char(at(colon))) ++colon;
        }
        if (colon == 0 || at(colon) != ':') {
          state = State::NoScheme;
          // Setting p to -1 makes the loop's ++p restart at the first byte.
          p = -1;
          break;
        }
        url_.scheme_.resize(static_cast<std::size_t>(colon));
        // The scheme starts at byte 0, so it is lower-cased straight from in_.
        for (std::size_t i = 0; i < url_.scheme_.size(); ++i) url_.scheme_[i] = ascii_lower(in_[i]);
        scheme_changed();
        // p stays on the ':' so the next state reads the byte after it.
        p = colon;
        if (is_file()) {
          state = State::File;
        } else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
          state = State::SpecialRelativeOrAuthority;
        } else if (special_) {
          state = State::SpecialAuthoritySlashes;
        } else if (at(p + 1) == '/') {
          state = State::PathOrAuthority;
          ++p;
        } else {
          url_.opaque_path_ = true;
          state = State::OpaquePath;
        }
        break;
      }

      case State::NoScheme:
        // https://url.spec.whatwg.org/#no-scheme-state
        if (!base_ || (base_->opaque_path_ && c != '#')) return false;
        if (base_->opaque_path_) {
          // "#f" against "mailto:x?q" gives "mailto:x?q#f". p stays on the '#', so the fragment
          // starts after it.
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          copy_query(*base_);
          start_fragment();
          state = State::Fragment;
        } else {
          state = base_->scheme_ == "file" ? State::File : State::Relative;
          // p is 0 here, so --p makes the next state read byte 0 again.
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // https://url.spec.whatwg.org/#special-relative-or-authority-state
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        // https://url.spec.whatwg.org/#path-or-authority-state
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          start_segment();
          --p;
        }
        break;

      case State::Relative:
        // https://url.spec.whatwg.org/#relative-state
        set_scheme(base_->scheme_);
        if (c == '/' || (special_ && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(*base_);
          url_.path_ = base_->path_;
          copy_query(*base_);
          if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            start_fragment();
            state = State::Fragment;
          } else if (c != END) {
            clear_query();
            shorten();
            state = State::Path;
            start_segment();
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // https://url.spec.whatwg.org/#relative-slash-state
        if (special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(*base_);
          state = State::Path;
          start_segment();
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // https://url.spec.whatwg.org/#special-authority-slashes-state
        state = State::SpecialAuthorityIgnoreSlashes;
        // When both slashes are present, ++p skips the second. Otherwise the byte is read again,
        // so "http:h" still parses with host h.
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (!authority(p)) return false;
        state = State::PathStart;
        break;

      case State::File:
        // https://url.spec.whatwg.org/#file-state
        set_scheme("file");
        // A file URL always has a host: empty unless a file base or FileHost supplies one.
        url_.host_.clear();
        url_.has_host_ = true;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.has_host_ = base_->has_host_;
          url_.path_ = base_->path_;
          copy_query(*base_);
          if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            start_fragment();
            state = State::Fragment;
          } else if (c != END) {
            clear_query();
            if (!starts_with_windows_drive_letter(from(p))) {
              shorten();
            } else {
              url_.path_.clear();
            }
            state = State::Path;
            start_segment();
            --p;
          }
        } else {
          state = State::Path;
          start_segment();
          --p;
        }
        break;

      case State::FileSlash:
        // https://url.spec.whatwg.org/#file-slash-state
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          break;
        }
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.has_host_ = base_->has_host_;
          const std::string& base_path = base_->path_;
          // The base's first segment when it is a normalized Windows drive letter.
          if (!starts_with_windows_drive_letter(from(p)) && base_path.size() >= 3 && is_alpha(base_path[1]) &&
              base_path[2] == ':' && (base_path.size() == 3 || base_path[3] == '/')) {
            url_.path_.assign(base_path, 0, 3);
          }
        }
        state = State::Path;
        start_segment();
        --p;
        break;

      case State::FileHost: {
        // https://url.spec.whatwg.org/#file-host-state
        std::ptrdiff_t end = p;
        while (end < size() && at(end) != '/' && at(end) != '\\' && at(end) != '?' && at(end) != '#') ++end;
        const std::string_view buffer = in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        p = end - 1;
        if (is_windows_drive_letter(buffer)) {
          // The drive letter is the first path segment, not a host.
          state = State::Path;
          // The path is still empty here, so segment_start_ is 1 and finish_segment turns "C|"
          // into "C:".
          start_segment(buffer);
          break;
        }
        state = State::PathStart;
        if (buffer.empty()) break;
        url_.host_.clear();
        if (!detail::parse_host(buffer, HostKind::Domain, url_.host_)) return false;
        if (url_.host_ == "localhost") url_.host_.clear();
        break;
      }

      case State::PathStart:
        // https://url.spec.whatwg.org/#path-start-state
        if (special_) {
          state = State::Path;
          start_segment();
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c != END) {
          state = State::Path;
          start_segment();
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        // https://url.spec.whatwg.org/#path-state
        const bool slash = c == '/' || (special_ && c == '\\');
        if (slash || c == END || c == '?' || c == '#') {
          finish_segment(slash);
          if (slash) {
            start_segment();
          } else if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            start_fragment();
            state = State::Fragment;
          }
          break;
        }
        // A non-terminator starts a run that is encoded in one call up to the next terminator, and
        // p moves to the run's last byte.
        std::ptrdiff_t end = p + 1;
        for (int d = at(end); d != END && d != '/' && d != '?' && d != '#' && !(special_ && d == '\\'); d = at(++end)) {
        }
        detail::percent_encode(url_.path_, in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                               detail::PATH_SET);
        p = end - 1;
        break;
      }

      case State::OpaquePath: {
        // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
        if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded, so that an opaque path
          // never ends in a space.
          const int next = at(p + 1);
          url_.path_ += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != END) {
          // The run also stops at a space, so each space goes through the branch above.
          std::ptrdiff_t end = p + 1;
          for (int d = at(end); d != END && d != '?' && d != '#' && d != ' '; d = at(++end)) {
          }
          detail::percent_encode(url_.path_, in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                                 detail::C0_CONTROL_SET);
          p = end - 1;
        }
        break;
      }

      case State::Query: {
        // https://url.spec.whatwg.org/#query-state. For UTF-8 the buffer can be encoded as it
        // is read.
        if (c == '#') {
          start_fragment();
          state = State::Fragment;
          break;
        }
        if (c == END) break;
        // Everything up to the first '#' or the end is encoded in one call, and p lands before the
        // '#', which the next pass reads.
        const std::size_t hash = in_.find('#', static_cast<std::size_t>(p));
        const std::ptrdiff_t end = hash == std::string_view::npos ? size() : static_cast<std::ptrdiff_t>(hash);
        detail::percent_encode(url_.query_, in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                               special_ ? detail::SPECIAL_QUERY_SET : detail::QUERY_SET);
        p = end - 1;
        break;
      }

      case State::Fragment:
        // https://url.spec.whatwg.org/#fragment-state
        if (c != END) {
          // The rest of the input is the fragment, including any later '#'.
          detail::percent_encode(url_.fragment_, from(p), detail::FRAGMENT_SET);
          p = size() - 1;
        }
        break;
    }
    if (p >= size()) return true;
  }
}

// Without a base, any input lacking a scheme fails in NoScheme.
std::optional<Url> parse(std::string_view input) { return Parser::parse(input, nullptr); }

std::optional<Url> parse(std::string_view input, const Url& base) { return Parser::parse(input, &base); }

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  // The 16 extra bytes leave room for the separators and a port of up to five digits.
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() + query_.size() +
              fragment_.size() + 16);
  out += scheme_;
  out += ':';
  if (has_host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
    out += "/.";
  }
  out += path_;
  if (has_query_) {
    out += '?';
    out += query_;
  }
  if (has_fragment_) {
    out += '#';
    out += fragment_;
  }
  return out;
}

std::string Url::protocol() const { return scheme_ + ':'; }

// The host getter gives hostname plus ":port" only when a port was kept, which is never the
// scheme's default.
std::string Url::host() const {
  if (!port_) return host_;
  return host_ + ':' + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

// An empty query or fragment gives "" here even when has_query() or has_fragment() is true.
std::string Url::search() const { return query_.empty() ? std::string() : '?' + query_; }

std::string Url::hash() const { return fragment_.empty() ? std::string() : '#' + fragment_; }

}  // namespace kesa::url
