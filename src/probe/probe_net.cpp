// The HTTP client from scripts: the three operations on the app's own client settings, with
// an optional other origin (a demo site on another port), plus the timing and memory figures
// the download benchmark needs.
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/paths.h"
#include "net/client.h"
#include "probe/probe.h"

namespace kesa::probe {
namespace {

// A "VmRSS" or "VmHWM" figure of this process, in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

net::Client& client_for(const nlohmann::json& in) {
  // One client per origin for the probe's life, as the app keeps one for its own.
  static std::map<std::string, std::unique_ptr<net::Client>> clients;
  const std::string origin = in.value("origin", std::string());
  auto& slot = clients[origin];
  if (!slot) {
    net::ClientConfig c = net::default_config();
    if (!origin.empty()) c.origin = origin;
    slot = std::make_unique<net::Client>(std::move(c));
  }
  return *slot;
}

template <typename T>
nlohmann::json failed(const Result<T>& r) {
  return {{"error", r.error()}};
}

// {"op": "get", "path": "/x"} · {"op": "post", "path": "/x", "body": {...}} ·
// {"op": "download", "url": "...", "ceiling": N, "file": "/path"}; each may name an "origin".
const Register net_command("net", [](const nlohmann::json& in) -> nlohmann::json {
  net::Client& client = client_for(in);
  const std::string op = in.at("op");
  if (op == "get") {
    auto r = client.get_json(in.at("path").get<std::string>());
    return r ? nlohmann::json{{"value", *r}} : failed(r);
  }
  if (op == "post") {
    auto r = client.post_json(in.at("path").get<std::string>(), in.value("body", nlohmann::json::object()));
    return r ? nlohmann::json{{"status", r->first}, {"value", r->second}} : failed(r);
  }
  if (op == "download") {
    const std::string file = in.at("file");
    const auto target = create_file(path_from_utf8(file));
    if (!target) return {{"error", "couldn't open " + file}};
    // Peak memory from here on: the kernel restarts its high-water mark at the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = status_kib("VmRSS");
    Sha256 digest;
    const auto start = std::chrono::steady_clock::now();
    auto r = client.download(in.at("url").get<std::string>(), in.at("ceiling").get<std::uint64_t>(), digest, *target);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    close_file(*target);
    if (!r) return failed(r);
    return {{"bytes", *r},
            {"sha256", to_hex(digest.finish())},
            {"seconds", took.count()},
            {"rss_kib_before", rss_before},
            {"hwm_kib_after", status_kib("VmHWM")}};
  }
  return {{"error", "op is get, post or download"}};
});

}  // namespace
}  // namespace kesa::probe
