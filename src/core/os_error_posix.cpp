#include "core/os_error.hpp"

namespace qv {

std::string osErrorText(const std::error_code& ec) { return ec.message(); }

}  // namespace qv
