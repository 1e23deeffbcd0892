// One navigation decision of the site view, over a realistic mix of addresses.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "main/config.h"
#include "nav/nav.h"

namespace {

std::vector<std::string> mix() {
  const std::string site(kesa::config::SITE_ORIGIN);
  std::vector<std::string> urls{
      site + "/",
      site + "/games/space-rally?ref=home#play",
      site + "/games/space-rally/leaderboard?page=3",
      "https://www." + std::string(kesa::config::SITE_HOST) + "/news/2026/12/winter-cup",
      site + "/app/native/toast-close",
      site + "/app/signin?next=/account",
      "https://cdn.other.example/assets/app.js?v=123",
      "https://discord.example/invite/abc",
      "mailto:help@kesa.example",
      "https://checkout.stripe.com/c/pay/cs_test_a1b2c3",
      "about:blank",
      "kesa-ui://localhost/offline.html?to=https%3A%2F%2Fkesa.gg%2F",
  };
  std::string long_url = site + "/games/search?q=";
  long_url.append(2000, 'x');
  urls.push_back(long_url);
  return urls;
}

void BM_DecideSite(benchmark::State& state) {
  const auto urls = mix();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kesa::nav::judge_site(urls[i]));
    if (++i == urls.size()) i = 0;
  }
}
BENCHMARK(BM_DecideSite);

}  // namespace
