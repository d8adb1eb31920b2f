// Deterministic pseudo-random numbers for the benchmarks' generated files,
// fast enough that generating them is bound by the disk.
#pragma once

#include <cstdint>

namespace qv::bench {

struct XorShift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

}  // namespace qv::bench
