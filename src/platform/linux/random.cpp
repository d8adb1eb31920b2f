#include "platform/random.hpp"

#include <openssl/rand.h>

#include <climits>

namespace qv::platform {

Error randomBytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(p, n) != 1) return Error("난수 생성 실패");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qv::platform
