#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace qv::platform {

Error randomBytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ULONG n = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return Error("난수 생성 실패");
    }
    p += n;
    size -= n;
  }
  return {};
}

}  // namespace qv::platform
