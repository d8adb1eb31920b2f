// Random bytes from the system's cryptographic generator.
#pragma once

#include <cstddef>

#include "core/error.hpp"

namespace qv::platform {

// Fills `size` bytes at `out`; fails only when the generator cannot be used.
Error randomBytes(void* out, std::size_t size);

}  // namespace qv::platform
