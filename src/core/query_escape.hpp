#pragma once

#include <string>
#include <string_view>

namespace qv {

// Escapes a URL query component: letters, digits and "-._~" stay, a blank
// becomes "+", every other byte becomes %XX with upper-case hex digits.
std::string queryEscape(std::string_view text);

}  // namespace qv
