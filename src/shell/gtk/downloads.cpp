#include "shell/gtk/downloads.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/gtk/gobject.h"

namespace kesa::shell::gtk {
namespace {

constexpr std::size_t LONGEST_NAME = 200;
constexpr int MOST_TRIES = 1000;

// How often the free space is looked at again while a download runs.
constexpr std::uint64_t CHECK_EVERY = 4ull << 20;

// What one download carries from its start to its end.
struct Transfer {
  std::function<void(const DownloadEnd&)> on_end;
  std::string name;  // as saved, once a file is claimed
  std::filesystem::path path;
  bool failed = false;
  bool no_room = false;
  std::uint64_t unchecked = 0;  // bytes received since the free space was last looked at
};

void report(Transfer& t, bool saved) {
  if (t.on_end) t.on_end({.name = t.name, .saved = saved, .no_room = t.no_room});
  t.on_end = nullptr;  // one report per download
}

// Whether `more` bytes still leave the margin free where `path` lies; unknown space counts as room.
bool room_for(const std::filesystem::path& path, std::uint64_t more) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return true;
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return free >= more && free - more >= FREE_MARGIN;
}

// A page must never fill the disk: the download stops, its part goes, and the user is told why.
void stop_for_room(WebKitDownload* download, Transfer& t) {
  t.no_room = true;
  webkit_download_cancel(download);
}

void on_received(WebKitDownload* download, guint64 length, gpointer data) {
  auto& t = *static_cast<Transfer*>(data);
  t.unchecked += length;
  if (t.unchecked < CHECK_EVERY || t.path.empty() || t.no_room) return;
  t.unchecked = 0;
  if (!room_for(t.path.parent_path(), 0)) stop_for_room(download, t);
}

gboolean on_decide(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& t = *static_cast<Transfer*>(data);
  t.name = safe_file_name(suggested != nullptr ? suggested : "");
  auto claimed = claim_file(download_folder(), t.name);
  if (!claimed) {
    t.failed = true;
    report(t, false);
    webkit_download_cancel(download);
    return TRUE;
  }
  t.path = *claimed;
  t.name = claimed->filename().string();
  GCharPtr uri(g_filename_to_uri(claimed->c_str(), nullptr, nullptr));
  // The file is ours already: claiming it was what kept the name free.
  webkit_download_set_allow_overwrite(download, TRUE);
  if (uri) webkit_download_set_destination(download, uri.get());
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  if (!room_for(t.path.parent_path(), length)) stop_for_room(download, t);
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  auto& t = *static_cast<Transfer*>(data);
  t.failed = true;
  std::error_code ignored;
  // Nothing half-written is left behind under a name the user would take for the file.
  if (!t.path.empty()) std::filesystem::remove(t.path, ignored);
  report(t, false);
}

void on_finished(WebKitDownload*, gpointer data) {
  auto& t = *static_cast<Transfer*>(data);
  if (!t.failed) report(t, true);
}

}  // namespace

std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && dir[0] == '/') {
    return dir;
  }
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::string safe_file_name(std::string_view suggested) {
  // The last part of any path, whichever separator it uses.
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (const char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name.push_back(c);
  }
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    name = valid.get();
  }
  if (name.size() > LONGEST_NAME) {
    std::size_t cut = LONGEST_NAME;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = "download";
  return name;
}

Result<std::filesystem::path> claim_file(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (int n = 0; n < MOST_TRIES; ++n) {
    const auto path = folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return fail("couldn't create " + path.string() + ": " + std::strerror(errno));
  }
  return fail("no free name for " + name + " in " + folder.string());
}

Downloads::Downloads(WebKitWebContext* context, WebKitWebView* view, std::function<void(const DownloadEnd&)> on_end,
                     std::function<bool(const std::string& uri)> asked)
    : context_(context), view_(view), on_end_(std::move(on_end)), asked_(std::move(asked)) {
  handler_ = g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

Downloads::~Downloads() {
  if (handler_ != 0) g_signal_handler_disconnect(context_, handler_);
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  if (webkit_download_get_web_view(download) != self->view_) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // Hidden frames of another host download without a word: only what the user or the site's
  // own page asked for is taken.
  if (!self->on_end_ || !self->asked_ || !self->asked_(uri != nullptr ? uri : "")) {
    webkit_download_cancel(download);
    return;
  }
  // The transfer lives as long as the download object, which may outlive the view.
  auto* transfer = new Transfer{.on_end = self->on_end_};
  g_object_set_data_full(G_OBJECT(download), "kesa-transfer", transfer,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
}

}  // namespace kesa::shell::gtk
