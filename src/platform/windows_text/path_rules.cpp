#include "platform/windows_text/path_rules.hpp"

#include <array>
#include <vector>

#include "core/utf8.hpp"

namespace qv::platform::windows {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Names Windows opens as devices in any folder, with or without an
// extension; blanks before the extension are dropped ("CON .txt" is CON).
bool isDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string base = upperAscii(stem);
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view d : plain) {
    if (base == d) return true;
  }
  if (base.starts_with("COM") || base.starts_with("LPT")) {
    const std::string_view number = std::string_view(base).substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // The superscript digits one, two and three (UTF-8) count as digits here.
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
  }
  return base == "CONIN$" || base == "CONOUT$";
}

// One element of a path as Windows keeps it: not empty, ".", "..", no
// character names cannot hold, no trailing dot or blank, no device.
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !isDeviceName(name);
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isSeparator(text[i])) continue;
    parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// The names after the root, each plain; one trailing separator allowed.
bool plainNames(std::string_view rest) {
  if (rest.empty()) return true;
  if (isSeparator(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return false;
  for (std::string_view part : split(rest)) {
    if (!plainName(part)) return false;
  }
  return true;
}

// The length of the root ("C:\" or "\\server\share\"), 0 when there is none.
std::size_t rootLength(std::string_view folder) {
  if (folder.size() >= 3 && isDriveLetter(folder[0]) && folder[1] == ':' && isSeparator(folder[2])) return 3;
  if (folder.size() >= 2 && isSeparator(folder[0]) && isSeparator(folder[1])) {
    const std::vector<std::string_view> parts = split(folder.substr(2));
    // "\\server\share", no prefix form ("\\?\", "\\.\"), both plain names.
    if (parts.size() < 2 || !plainName(parts[0]) || !plainName(parts[1])) return 0;
    std::size_t n = 2 + parts[0].size() + 1 + parts[1].size();
    if (n < folder.size()) ++n;  // the separator after the share
    return n;
  }
  return 0;
}

// Text for comparisons: upper case by code point, "\" for "/", no trailing
// separator unless it ends a drive's root.
std::u32string comparable(std::string_view path) {
  std::u32string out = utf8::codePoints(path);
  for (char32_t& cp : out) cp = cp == U'/' ? U'\\' : utf8::upper(cp);
  while (out.size() > 3 && out.back() == U'\\') out.pop_back();
  return out;
}

}  // namespace

bool isAbsoluteFolder(std::string_view folder) {
  const std::size_t root = rootLength(folder);
  if (root == 0) return false;
  return plainNames(folder.substr(root));
}

bool namesStayBelow(std::string_view folder, std::string_view path) {
  if (!strictlyBelow(folder, path)) return false;
  // The folder's names are the path's first ones (only case and separators
  // may differ); every name after them must be plain.
  std::vector<std::string_view> folderParts = split(folder);
  if (!folderParts.empty() && folderParts.back().empty()) folderParts.pop_back();  // "C:\game\"
  const std::vector<std::string_view> parts = split(path);
  if (parts.size() <= folderParts.size()) return false;
  for (std::size_t i = folderParts.size(); i < parts.size(); ++i) {
    if (!plainName(parts[i])) return false;
  }
  return true;
}

bool plainRelativePath(std::string_view path) {
  if (path.empty() || isSeparator(path.front())) return false;
  for (std::string_view part : split(path)) {
    if (part.empty() || part == ".") continue;
    if (!plainName(part)) return false;
  }
  return true;
}

bool strictlyBelow(std::string_view root, std::string_view target) {
  if (root.empty() || target.empty()) return false;
  std::u32string base = comparable(root);
  const std::u32string text = comparable(target);
  if (base.back() != U'\\') base.push_back(U'\\');
  return text.size() > base.size() && text.compare(0, base.size(), base) == 0;
}

std::string folderKey(std::string_view folder) {
  std::string out;
  for (char32_t cp : comparable(folder)) utf8::append(out, cp);
  return out;
}

bool withinPathLimits(std::string_view path) {
  constexpr std::size_t kPathMax = 32000;
  constexpr std::size_t kNameMax = 255;
  std::size_t total = 0, name = 0;
  for (unsigned char c : path) {
    if ((c & 0xC0) == 0x80) continue;  // inside a character already counted
    // A four-byte character is a surrogate pair: two units.
    const std::size_t units = c >= 0xF0 ? 2 : 1;
    total += units;
    name = (c == '\\' || c == '/') ? 0 : name + units;
    if (total > kPathMax || name > kNameMax) return false;
  }
  return true;
}

}  // namespace qv::platform::windows
