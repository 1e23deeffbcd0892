// The log against a bare open/append/close of the same line, and SHA-256 of a 25 MiB file
// against sha256sum, each pair measured in the same run. Compare the pairs as ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/sha256.h"
#include "main/config.h"
#include "main/log.h"

namespace {

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kesa-bench-XXXXXX").string();
    std::filesystem::path p = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", p.c_str(), 1);
    return p;
  }();
  return dir;
}

void reset_log(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void BM_Log(benchmark::State& state) {
  const auto file = bench_dir() / std::string(kesa::config::APP_ID) / "kesa.log";
  int i = 0;
  for (auto _ : state) {
    kesa::main::log("update check: latest is 0.3.4");
    // Stay below the size limit so every call is a plain append.
    if (++i % 4000 == 0) {
      state.PauseTiming();
      reset_log(file);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_Log);

// The same file the log writes, so both pay for the same path lookup.
void BM_BareAppend(benchmark::State& state) {
  const auto file = bench_dir() / std::string(kesa::config::APP_ID) / "kesa.log";
  std::filesystem::create_directories(file.parent_path());
  const std::string line = "1700000000.123 update check: latest is 0.3.4\n";
  int i = 0;
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    if (++i % 4000 == 0) {
      state.PauseTiming();
      reset_log(file);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_BareAppend);

std::filesystem::path big_file() {
  static const std::filesystem::path file = [] {
    auto p = bench_dir() / "25mib.bin";
    std::string data(25 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }();
  return file;
}

void BM_Sha256File25MiB(benchmark::State& state) {
  const auto file = big_file();
  for (auto _ : state) benchmark::DoNotOptimize(kesa::sha256_file(file));
  state.SetBytesProcessed(state.iterations() * 25 * 1024 * 1024);
}
BENCHMARK(BM_Sha256File25MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumProcess25MiB(benchmark::State& state) {
  const std::string cmd = "sha256sum " + big_file().string() + " > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  state.SetBytesProcessed(state.iterations() * 25 * 1024 * 1024);
}
BENCHMARK(BM_Sha256sumProcess25MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
