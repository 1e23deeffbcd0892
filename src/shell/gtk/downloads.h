// Files a view downloads: saved into the user's download folder under a name of their own that
// never replaces a file already there, and never outside that folder whatever the site suggests.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace kesa::shell::gtk {

// The user's download folder (XDG), else ~/Downloads.
std::filesystem::path download_folder();

// A plain file name from what a server or page suggests: its last path part, without control
// characters, never empty, hidden, "." or ".."; at most 200 bytes, cut on a character.
std::string safe_file_name(std::string_view suggested);

// Creates an empty file in `folder` named `name`, or "stem (1).ext", "stem (2).ext", ... when
// taken, and answers its path. Creating it claims the name, so two downloads never share one.
Result<std::filesystem::path> claim_file(const std::filesystem::path& folder, const std::string& name);

// What a download must leave free on the disk it is saved to.
inline constexpr std::uint64_t FREE_MARGIN = 256ull << 20;

// Watches the context's downloads that belong to `view` for as long as it lives. `asked` says
// whether the user or the site's own page asked for the download of this address; others are
// cancelled before anything is saved.
class Downloads {
 public:
  Downloads(WebKitWebContext* context, WebKitWebView* view, std::function<void(const DownloadEnd&)> on_end,
            std::function<bool(const std::string& uri)> asked);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

 private:
  static void on_started(WebKitWebContext*, WebKitDownload*, gpointer);

  WebKitWebContext* context_;
  WebKitWebView* view_;
  std::function<void(const DownloadEnd&)> on_end_;
  std::function<bool(const std::string& uri)> asked_;
  gulong handler_ = 0;
};

}  // namespace kesa::shell::gtk
