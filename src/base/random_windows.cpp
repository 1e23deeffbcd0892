// <windows.h> first: the other Windows headers rely on its types.
#include "base/win32.h"

#include <bcrypt.h>

#include "base/random.h"

namespace kesa {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

// Looked up once; the module stays loaded for the process's life.
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return ProcessPrngFn{};
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

Result<std::array<std::uint8_t, 32>> random_32(RandomSource source) {
  std::array<std::uint8_t, 32> out{};
  if (source == RandomSource::ProcessPrng) {
    const ProcessPrngFn fn = process_prng();
    if (!fn) return fail("ProcessPrng: not available");
    // Documented never to fail once loaded.
    fn(out.data(), out.size());
    return out;
  }
  const NTSTATUS rc = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(rc)) return fail("BCryptGenRandom: status " + std::to_string(static_cast<unsigned long>(rc)));
  return out;
}

Result<std::array<std::uint8_t, 32>> random_32() {
  return random_32(process_prng() ? RandomSource::ProcessPrng : RandomSource::BCryptGenRandom);
}

}  // namespace kesa
