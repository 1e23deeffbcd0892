// The system's random source (getrandom on Linux).
#pragma once

#include <array>
#include <cstdint>

#include "base/result.h"

namespace kesa {

Result<std::array<std::uint8_t, 32>> random_32();

}  // namespace kesa
