// Handing a web address or a folder to the desktop's default handler.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::platform {

// True for an address the browser may be given: "http://" or "https://"
// first and no control character.
bool isWebAddress(std::string_view target);

// Opens a web address (isWebAddress) or an existing folder with the
// desktop's default handler (Linux: xdg-open; Windows: the shell's "open"),
// not waited for. Anything else is refused: the handler of a file may run it.
Error openWithDesktop(const std::string& target);

}  // namespace qv::platform
