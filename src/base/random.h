// The system's random source (getrandom on Linux, ProcessPrng on Windows).
#pragma once

#include <array>
#include <cstdint>

#include "base/result.h"

namespace kesa {

Result<std::array<std::uint8_t, 32>> random_32();

#ifdef _WIN32
// ProcessPrng is what BCryptGenRandom itself calls on Windows 10 and later, but older systems
// (and Wine) lack it; the tests force each source.
enum class RandomSource { ProcessPrng, BCryptGenRandom };
Result<std::array<std::uint8_t, 32>> random_32(RandomSource source);
#endif

}  // namespace kesa
