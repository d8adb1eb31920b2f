#include "core/path_text.hpp"

#include "core/utf8.hpp"

namespace qv {
namespace {

[[maybe_unused]] std::filesystem::path fromChar8(std::string_view s) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

}  // namespace

#ifndef _WIN32

// Paths are bytes: nothing to convert.
std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string utf8Of(const std::filesystem::path& path) { return path.native(); }

#else

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  try {
    return fromChar8(utf8);
  } catch (const std::exception&) {
    return fromChar8(utf8::replaceInvalid(utf8));
  }
}

std::string utf8Of(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return path.string();  // a lone surrogate: nothing better to give
  }
}

#endif

}  // namespace qv
