// SHA-256 through BCrypt.
// <windows.h> first: the other Windows headers rely on its types.
#include "base/win32.h"

#include <bcrypt.h>

#include <vector>

#include "base/panic.h"
#include "base/sha256.h"

namespace kesa {
namespace {

// Opened once and kept for the process's life, as every hash shares it.
BCRYPT_ALG_HANDLE sha256_provider() {
  // Opened on first use in a static initializer, which runs once even with several threads; a
  // failure leaves it null, and each start() then ends the process.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  return provider;
}

}  // namespace

// One BCrypt hash object made from the shared provider, made again by start() after each finish.
struct Sha256::Ctx {
  BCRYPT_HASH_HANDLE hash = nullptr;
  Ctx() { start(); }
  ~Ctx() {
    if (hash) BCryptDestroyHash(hash);
  }
  void start() {
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    // A provider or hash that can't be made ends the process, so a constructed Sha256 has a hash
    // handle.
    check(provider != nullptr && BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)),
          "sha256: the digest could not start");
  }
  void update(const void* data, std::size_t size) {
    // BCryptHashData takes a non-const pointer, so const is cast away here.
    auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
    // BCryptHashData takes at most a ULONG at a time.
    while (size > 0) {
      // Example: 3 GiB of input goes in as three pieces of 0x40000000 bytes, each within a ULONG.
      const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
      BCryptHashData(hash, bytes, n, 0);
      bytes += n;
      size -= n;
    }
  }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) { ctx_->update(bytes.data(), bytes.size()); }

void Sha256::update(std::string_view text) { ctx_->update(text.data(), text.size()); }

Digest Sha256::finish() {
  Digest out{};
  BCryptFinishHash(ctx_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  // A finished BCrypt hash can't take more data, so it is destroyed and start() makes a fresh one.
  BCryptDestroyHash(ctx_->hash);
  ctx_->hash = nullptr;
  ctx_->start();
  return out;
}

Result<Digest> sha256_file(const std::filesystem::path& path) {
  const std::string name = win32::to_utf8(path.native());
  // The share flags let others keep reading, writing or deleting the file while it is hashed.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return fail(win32::error_text("couldn't open " + name));
  Sha256 h;
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      return fail(win32::error_text("couldn't read " + name));
    }
    // ReadFile succeeds with zero bytes at the end of the file, which ends the loop.
    if (n == 0) break;
    h.update(std::span(buf.data(), n));
  }
  return h.finish();
}

}  // namespace kesa
