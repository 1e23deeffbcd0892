// The pure rules: versions, the release list, the staged record.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include "base/data_file.h"
#include "base/paths.h"
#include "main/config.h"
#include "main/profile.h"
#include "update/update.h"

namespace kesa::update {
namespace {

// A JSON integer without sign, fraction or exponent.
bool is_count(const nlohmann::json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// Only digits and a to f pass; an empty string passes too, so the caller checks the length.
bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Folds only ASCII letters, so an uppercase digest still passes the lowercase hex check.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The first n code points of well-formed UTF-8.
std::string first_code_points(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A code point starts at each byte that is not a continuation byte (10xxxxxx); the text is cut
    // before the (n+1)th start, so n=2 on "aéb" keeps three bytes, "aé".
    if ((byte & 0xC0) != 0x80 && count++ == n) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version out{};
  std::size_t part = 0;
  for (;;) {
    const auto dot = text.find('.');
    const auto piece = text.substr(0, dot);
    // Each part is 1 to 6 digits with no sign; an empty part as in "1..2", a trailing dot, or a
    // part past the Version's size all fail.
    if (part == out.size() || piece.empty() || piece.size() > 6) return std::nullopt;
    if (!std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::from_chars(piece.data(), piece.data() + piece.size(), out[part]);
    ++part;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Fewer parts also fail, so every accepted version has exactly out.size() parts.
  if (part != out.size()) return std::nullopt;
  return out;
}

bool is_newer(std::string_view text) {
  const auto given = parse_version(text);
  const auto running = parse_version(config::VERSION);
  // An unparsable given or running version counts as not newer.
  return given && running && *given > *running;
}

std::optional<Release> read_release(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto string_at = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Release r;
  auto version = string_at("version");
  if (!version || !parse_version(*version)) return std::nullopt;
  r.version = std::move(*version);
  auto url = string_at("url");
  // The URL must equal the site origin plus the profile's installer path exactly; any other
  // address rejects the release.
  if (!url || *url != std::string(config::SITE_ORIGIN) + std::string(PROFILE.installer_path)) return std::nullopt;
  r.url = std::move(*url);
  auto sha = string_at("sha256");
  if (!sha) return std::nullopt;
  r.sha256 = ascii_lower(std::move(*sha));
  if (r.sha256.size() != 64 || !is_lower_hex(r.sha256)) return std::nullopt;
  // Unsigned integers only: a sign, a fraction or an exponent reads as another kind.
  auto size = doc.find("size");
  if (size == doc.end() || !is_count(*size)) return std::nullopt;
  r.size = size->get<std::uint64_t>();
  if (r.size < 1 || r.size > MAX_SIZE) return std::nullopt;
  // Notes are optional and cut to NOTES_LENGTH code points.
  if (auto notes = string_at("notes")) r.notes = first_code_points(*notes, NOTES_LENGTH);
  return r;
}

std::string staged_text(const Staged& s) {
  // Built by hand so the keys keep this order; the strings go through json dump for escaping.
  return R"({"version":)" + nlohmann::json(s.version).dump() + R"(,"sha256":)" + nlohmann::json(s.sha256).dump() +
         R"(,"size":)" + std::to_string(s.size) + R"(,"tried":)" + (s.tried ? "true" : "false") + "}";
}

std::optional<Staged> read_staged(std::string_view text) {
  // The reader keeps the last of two equal keys; a record with one is not ours.
  std::set<std::string> keys;
  bool twice = false;
  const auto doc = nlohmann::json::parse(
      text,
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Only top-level keys (depth 1) are tracked; any repeated one rejects the record.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
          twice = true;
        }
        return true;
      },
      false);
  // Invalid JSON parses to a discarded value, which fails the object check.
  if (twice || !doc.is_object()) return std::nullopt;
  const auto version = doc.find("version");
  const auto sha = doc.find("sha256");
  const auto size = doc.find("size");
  const auto tried = doc.find("tried");
  if (version == doc.end() || !version->is_string() || sha == doc.end() || !sha->is_string() || size == doc.end() ||
      !is_count(*size)) {
    return std::nullopt;
  }
  // A missing tried reads as false; when present it must be a boolean.
  if (tried != doc.end() && !tried->is_boolean()) return std::nullopt;
  return Staged{version->get<std::string>(), sha->get<std::string>(), size->get<std::uint64_t>(),
                tried != doc.end() && tried->get<bool>()};
}

Result<void> write_staged(const std::filesystem::path& folder, const Staged& staged) {
  const auto path = folder / "staged.json";
  const std::string text = staged_text(staged);
  if (!replace_data_file(utf8_of(path).c_str(), text.data(), text.size())) {
    // The reason comes from errno as the failed write left it.
    return fail("couldn't write " + utf8_of(path) + ": " + std::strerror(errno));
  }
  return ok();
}

std::optional<std::filesystem::path> updates_dir() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  return *folder / "updates";
}

std::string installer_name(std::string_view version) {
  return std::string(PROFILE.staged_installer_prefix) + std::string(version) +
         std::string(PROFILE.staged_installer_suffix);
}

std::optional<std::string> sha256_file(const std::filesystem::path& path) {
  auto digest = kesa::sha256_file(path);
  // No digest means the file could not be hashed; none is returned then.
  if (!digest) return std::nullopt;
  return to_hex(*digest);
}

}  // namespace kesa::update
