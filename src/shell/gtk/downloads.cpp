#include "shell/gtk/downloads.h"

#include <fcntl.h>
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

// What one download carries from its start to its end.
struct Transfer {
  std::function<void(const DownloadEnd&)> on_end;
  std::string name;  // as saved, once a file is claimed
  std::filesystem::path path;
  bool failed = false;
};

void report(Transfer& t, bool saved) {
  if (t.on_end) t.on_end({.name = t.name, .saved = saved});
  t.on_end = nullptr;  // one report per download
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

Downloads::Downloads(WebKitWebContext* context, WebKitWebView* view, std::function<void(const DownloadEnd&)> on_end)
    : context_(context), view_(view), on_end_(std::move(on_end)) {
  handler_ = g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

Downloads::~Downloads() {
  if (handler_ != 0) g_signal_handler_disconnect(context_, handler_);
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  if (webkit_download_get_web_view(download) != self->view_) return;
  if (!self->on_end_) {
    webkit_download_cancel(download);
    return;
  }
  // The transfer lives as long as the download object, which may outlive the view.
  auto* transfer = new Transfer{.on_end = self->on_end_};
  g_object_set_data_full(G_OBJECT(download), "kesa-transfer", transfer,
                         [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
}

}  // namespace kesa::shell::gtk
