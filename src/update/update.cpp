/*
 * Runs the self-update flow around one UpdateState shared under Updates::with. check_loop repeats
 * check_once, which fetches the release list and, for a newer version, empties the updates folder,
 * downloads and verifies the installer, writes staged.json and puts the release on offer. The
 * card's actions and install read that offer, and the installing flag allows a single start
 * attempt per run. At the next start check_at_start marks the record tried, checks the file again
 * and installs it, and post_update_notice compares version.txt with the running version.
 */
#include "update/update.h"


#include <system_error>
#include <utility>
#include <vector>

#include "base/data_file.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "main/config.h"
#include "main/log.h"
#include "main/profile.h"
#include "nav/nav.h"
#include "ui/ui.h"

namespace kesa::update {
namespace {

using std::chrono::seconds;

// The state files hold a version or a short record; anything larger was not written by Kesa.
constexpr std::size_t STATE_FILE_MAX = 64 * 1024;

// Failures are discarded: callers carry on whether or not the folder went.
void remove_folder(const std::filesystem::path& folder) { (void)remove_tree(folder); }

// Reads staged.json or version.txt, refusing anything over STATE_FILE_MAX bytes.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  return read_own_data_file(utf8_of(path).c_str(), STATE_FILE_MAX);
}

// Removes the update card from the UI, whether or not one is shown.
void withdraw_card(main::Context& ctx) {
  ui::change(ctx, [](ui::Cards& c) { c.update.reset(); });
}

bool is_unicode_space(char32_t c) {
  // The Unicode White_Space code points: tab to carriage return, space, NEL, no-break space, and
  // the spaces and separators from 0x1680 up.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Well-formed UTF-8 in, the same without white space at either end.
std::string trim_unicode_space(const std::string& text) {
  // Decodes once, keeping each code point with its byte offset, so the ends are trimmed by code
  // point and then cut by byte.
  std::vector<std::pair<std::size_t, char32_t>> points;  // start of each code point
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length and continuation bytes are not checked, which is why
    // the input must already be well-formed; 0xE3 is below 0xF0, so 3 bytes.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The lead byte keeps its low 7 - n bits: for n = 3, 0x7F >> 3 = 0x0F, four bits.
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    // Each continuation byte adds six bits: E3 80 80 gives 0x3 << 12 = U+3000, which is then
    // trimmed as white space.
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points.emplace_back(i, c);
    i += n;
  }
  // first and last bound the kept code points as a half-open range.
  std::size_t first = 0, last = points.size();
  while (first < last && is_unicode_space(points[first].second)) ++first;
  while (last > first && is_unicode_space(points[last - 1].second)) --last;
  // Empty or all-white-space text gives the empty string.
  if (first == last) return {};
  // When the last point is kept the cut runs to the end of the text; otherwise it stops at the
  // byte offset of the first trimmed point.
  const std::size_t end = last == points.size() ? text.size() : points[last].first;
  return text.substr(points[first].first, end - points[first].first);
}

std::string version_text() { return std::string(config::VERSION); }

// Downloads the release into the folder and checks it; the reason when it is not good.
Result<std::filesystem::path> fetch(main::Context& ctx, const std::filesystem::path& folder, const Release& r,
                                    const NativeFile file) {
  Sha256 digest;
  // The listed size is passed as the ceiling, and the digest is fed as the bytes arrive; the file
  // is closed before any result is looked at.
  auto got = ctx.updates.ports.download(r.url, r.size, digest, file);
  close_file(file);
  if (!got) return fail(got.error());
  // A count other than the listed size fails with both numbers, such as "1000 of 2048 bytes".
  if (*got != r.size) return fail(std::to_string(*got) + " of " + std::to_string(r.size) + " bytes");
  const auto sum = digest.finish();
  const auto installer = folder / installer_name(r.version);
  std::error_code error;
  if (to_hex(sum) != r.sha256) return fail("the SHA-256 didn't match");
  // The part file is renamed only after its hash matched, so the installer's name is given to a
  // file that passed in this run.
  std::filesystem::rename(folder / "download.part", installer, error);
  if (error) return fail("the SHA-256 didn't match");
  return installer;
}

}  // namespace

// The wait before the next check: RETRY (300 s) after a failed request or download, HOURLY
// otherwise, including when nothing is newer or local file work fails.
seconds check_once(main::Context& ctx) {
  auto doc = ctx.updates.ports.get_json(PROFILE.release_list_path);
  if (!doc) {
    main::log("update check failed: " + doc.error());
    return RETRY;
  }
  auto release = read_release(*doc);
  if (!release) {
    main::log("update check: no release listed for this computer");
    return HOURLY;
  }
  main::log("update check: latest is " + release->version);
  if (!is_newer(release->version)) return HOURLY;
  // Nothing to do while an install has begun or this same version is already on offer.
  const bool settled = ctx.updates.with([&](UpdateState& s) {
    return s.installing || (s.release && s.release->version == release->version);
  });
  if (settled) return HOURLY;
  const auto folder = updates_dir();
  if (!folder) return HOURLY;

  // A newer release withdraws the one on offer before its file goes.
  const bool had_offer = ctx.updates.with([](UpdateState& s) {
    const bool had = s.release || s.installer;
    s.release.reset();
    s.installer.reset();
    return had;
  });
  if (had_offer) withdraw_card(ctx);

  // Emptying the folder also drops any earlier staged.json and partial download.
  remove_folder(*folder);
  if (!make_data_folder(utf8_of(*folder).c_str())) return HOURLY;
  const auto part = *folder / "download.part";
  // The folder was emptied above: anything at this name now was planted, and is left alone.
  const int fd = open_data_file(utf8_of(part).c_str(), DataOpen::Fresh);
  if (fd < 0) return HOURLY;

  // fetch closes fd on every path, so nothing below closes it.
  auto installer = fetch(ctx, *folder, *release, fd);
  if (!installer) {
    std::error_code error;
    // Only the part file is removed; the error_code overload keeps a missing file from throwing.
    std::filesystem::remove(part, error);
    main::log("update " + release->version + " didn't download right: " + installer.error());
    return RETRY;
  }
  // Without the record the next start cleans up; this run still offers the update.
  (void)write_staged(*folder, {release->version, release->sha256, release->size, false});
  main::log("update " + release->version + " ready");
  // The offer is stored even after Later, so install can still start it; only the card and toast
  // are skipped.
  const bool later = ctx.updates.with([&](UpdateState& s) {
    s.release = *release;
    s.installer = *installer;
    return s.later;
  });
  if (!later) {
    ui::set_update(ctx, release->version, release->notes);
    ui::toast(ctx, "Kesa " + release->version + " is ready. Restart to update, or it updates when you close Kesa.");
  }
  return HOURLY;
}

void check_loop(main::Context& ctx) {
  // The first check waits FIRST_CHECK; each later wait is what check_once returned, and stopped is
  // read only between sleeps.
  ctx.clock.sleep_for(FIRST_CHECK);
  while (!ctx.updates.stopped) ctx.clock.sleep_for(check_once(ctx));
}

namespace {

enum class Attempt { Started, Failed, Begun };  // Begun: an earlier attempt of this run has

Attempt attempt_install(main::Context& ctx, bool restart) {
  struct Job {
    std::filesystem::path installer;
    std::string sha256;
  };
  bool begun = false;
  // The attempt is claimed under the lock: installing is set before the installer is touched, so a
  // second caller gets Begun even while the first is still starting it.
  auto job = ctx.updates.with([&](UpdateState& s) -> std::optional<Job> {
    begun = s.installing;
    if (s.installing || !s.release || !s.installer) return std::nullopt;
    s.installing = true;
    return Job{*s.installer, s.release->sha256};
  });
  if (begun) return Attempt::Begun;
  // No release or installer on offer: Failed, and installing stays false.
  if (!job) return Attempt::Failed;
  std::vector<std::string> args{"/S", "/UPDATE"};
  if (restart) args.emplace_back("/R");
  // Checked again as it starts: the file may have changed since it was downloaded.
  auto started = ctx.updates.ports.start(job->installer, job->sha256, args);
  if (started) return Attempt::Started;
  // Only a file that failed its check is deleted; either way installing stays true, so this run
  // makes no further attempt.
  if (started.error().changed) {
    std::error_code ignored;
    std::filesystem::remove(job->installer, ignored);
  }
  return Attempt::Failed;
}

}  // namespace

bool install(main::Context& ctx, bool restart) { return attempt_install(ctx, restart) == Attempt::Started; }

void update_now(main::Context& ctx) {
  ui::change(ctx, [](ui::Cards& c) {
    // Marks a shown card busy before the attempt.
    if (c.update) c.update->busy = true;
  });
  switch (attempt_install(ctx, true)) {
    case Attempt::Started:
      // The exit waits EXIT_DELAY (600 ms) on another task, so update_now returns before the app
      // exits.
      ctx.tasks.spawn([&ctx] {
        ctx.clock.sleep_for(EXIT_DELAY);
        ctx.app.exit(0);
      });
      return;
    case Attempt::Begun:
      // A second press while the first one's installer starts: that one owns the card.
      return;
    case Attempt::Failed:
      break;
  }
  withdraw_card(ctx);
  ui::toast(ctx, "The update didn't start. Kesa will try again later.");
}

void later(main::Context& ctx) {
  // later stays set for the run, so a download finished afterwards puts up no card or toast.
  const bool staged = ctx.updates.with([](UpdateState& s) {
    s.later = true;
    return s.installer.has_value();
  });
  withdraw_card(ctx);
  // The toast only when an installer is staged; otherwise Later just hides the card.
  if (staged) ui::toast(ctx, "Kesa will update when you close it.");
}

void get(main::Context& ctx) {
  ctx.updates.with([](UpdateState& s) { s.later = true; });
  withdraw_card(ctx);
  nav::open_outside(ctx, std::string(config::SITE_ORIGIN) + "/download");
}

void check_at_start(main::Context& ctx) {
  const auto folder = updates_dir();
  std::error_code error;
  // No data folder or no updates directory means nothing was staged.
  if (!folder || !std::filesystem::is_directory(*folder, error)) return;
  const auto text = read_text(*folder / "staged.json");
  const auto staged = text ? read_staged(*text) : std::nullopt;
  // A missing or malformed record, or a version no newer than the running one, removes the whole
  // folder.
  if (!staged || !parse_version(staged->version) || !is_newer(staged->version)) {
    remove_folder(*folder);
    return;
  }
  // tried was set before an earlier start's install, and this version is still newer than the
  // running one, so that attempt did not take; the file is dropped and the next check downloads it
  // again.
  if (staged->tried) {
    main::log("update " + staged->version + " didn't install at the last start: the next check downloads it again");
    remove_folder(*folder);
    return;
  }
  // The record is marked tried before the file is even checked, so an attempt that ends this
  // process is seen at the next start; if the write fails nothing is installed this start.
  if (!write_staged(*folder, {staged->version, staged->sha256, staged->size, true})) return;
  const auto installer = *folder / installer_name(staged->version);
  const auto size = std::filesystem::file_size(installer, error);
  if (error || size != staged->size || sha256_file(installer) != staged->sha256) {
    main::log("update " + staged->version + " found at start doesn't check out");
    remove_folder(*folder);
    return;
  }
  main::log("update " + staged->version + " found at start: installing it");
  ctx.updates.with([&](UpdateState& s) {
    // Only version, hash and size are known here; the url and notes stay empty.
    s.release = Release{staged->version, "", staged->sha256, "", staged->size};
    s.installer = installer;
  });
  if (install(ctx, true)) {
    main::log("closing to install the update");
    // The process ends at once, skipping the normal exit.
    ctx.updates.ports.end_process(0);
  }
}

void post_update_notice(main::Context& ctx) {
  const auto folder = data_folder();
  if (!folder) return;
  // A missing or unreadable version.txt counts as empty, and so does invalid UTF-8.
  auto text = read_text(*folder / "version.txt").value_or("");
  if (!is_valid_utf8(text)) text.clear();
  const std::string last = trim_unicode_space(text);
  // No toast on a first run or an unchanged version: a stored " 1.2.3\n" trims to "1.2.3" and
  // matches a running "1.2.3".
  if (!last.empty() && last != version_text()) ui::toast(ctx, "Kesa is updated to version " + version_text() + ".");
  const std::string running = version_text();
  // The running version is written after the comparison at every start, so the toast shows once
  // per new version.
  if (make_data_folder(utf8_of(*folder).c_str())) {
    (void)replace_data_file(utf8_of(*folder / "version.txt").c_str(), running.data(), running.size());
  }
}

}  // namespace kesa::update
