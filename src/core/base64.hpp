// Standard base64 (RFC 4648, "+/" and "=" padding) for short texts such as
// keys and signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::base64 {

std::string encode(std::string_view bytes);
// Strict: the padded alphabet only, length a multiple of 4, no white space,
// unused bits zero. Anything else is no value.
std::optional<std::string> decode(std::string_view text);

}  // namespace qv::base64
