#include "core/os_error.hpp"

#include "core/wide.hpp"

namespace qv {

// The standard library reports Windows' codes in the system category; the
// generic one holds C runtime codes, whose texts are plain ASCII.
std::string osErrorText(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return platform::windows::errorText(static_cast<unsigned long>(ec.value()));
  return ec.message();
}

}  // namespace qv
