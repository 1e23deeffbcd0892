// SHA-256 (FIPS 180-4) through the system's crypto library (OpenSSL's libcrypto, Windows'
// BCrypt), fed in pieces as data streams by.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kesa {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // Finishes the digest; the state starts over afterwards.
  Digest finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

Digest sha256(std::string_view text);
Result<Digest> sha256_file(const std::filesystem::path& path);
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace kesa
