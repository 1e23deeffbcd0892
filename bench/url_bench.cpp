// The URL parser over the conformance inputs that parse, each with its base as the case gives
// it (parsed too, as new URL(input, base) does). scripts/url-bench.sh runs Node's URL over the
// same list in the same run and prints both rates.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/url.h"

namespace {

using Case = std::pair<std::string, std::optional<std::string>>;

// KESA_URL_BENCH_CASES names a JSON list of [input, base or null] (the script writes the one
// both parsers share); without it, every conformance case that expects success.
std::vector<Case> load_cases() {
  std::vector<Case> cases;
  if (const char* list = std::getenv("KESA_URL_BENCH_CASES")) {
    std::ifstream in(list);
    for (const auto& c : nlohmann::json::parse(in)) {
      cases.emplace_back(c.at(0).get<std::string>(),
                         c.at(1).is_null() ? std::nullopt : std::optional(c.at(1).get<std::string>()));
    }
    return cases;
  }
  std::ifstream in(std::string(KESA_TESTDATA_DIR) + "/urltestdata.json");
  for (const auto& c : nlohmann::json::parse(in)) {
    if (!c.is_object() || c.value("failure", false)) continue;
    cases.emplace_back(c.at("input").get<std::string>(),
                       c.at("base").is_null() ? std::nullopt : std::optional(c.at("base").get<std::string>()));
  }
  return cases;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = load_cases();
  return all;
}

std::optional<kesa::url::Url> parse(const Case& c) {
  if (!c.second) return kesa::url::parse(c.first);
  const auto base = kesa::url::parse(*c.second);
  return base ? kesa::url::parse(c.first, *base) : std::nullopt;
}

void BM_UrlParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& c : cases()) benchmark::DoNotOptimize(parse(c));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases().size()));
}
BENCHMARK(BM_UrlParse);

// With href, which Node's URL builds as it parses.
void BM_UrlParseHref(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& c : cases()) {
      const auto u = parse(c);
      if (u) benchmark::DoNotOptimize(u->href());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases().size()));
}
BENCHMARK(BM_UrlParseHref);

}  // namespace
