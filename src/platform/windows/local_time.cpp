#include "platform/local_time.hpp"

namespace qv::platform {

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

}  // namespace qv::platform
