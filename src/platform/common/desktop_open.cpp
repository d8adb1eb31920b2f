#include "core/control_escape.hpp"
#include "platform/desktop_open.hpp"

namespace qv::platform {

bool isWebAddress(std::string_view target) {
  return (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) && !hasControls(target);
}

}  // namespace qv::platform
