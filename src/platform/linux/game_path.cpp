#include "platform/game_path.hpp"

#include "platform/paths.hpp"

#include <locale.h>
#include <wctype.h>

#include <string>
#include <system_error>
#include <vector>

namespace qv::platform {
namespace {

// A UTF-8 locale for towupper_l; created once, never freed. When none exists,
// only ASCII letters are folded.
locale_t utf8Locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; returns false for an invalid one.
bool decodeUtf8(std::string_view s, size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  i += len;
  return true;
}

// The name with every letter mapped to upper case, as code points. Bytes that
// are not valid UTF-8 are kept as themselves (offset so they match only
// themselves).
std::u32string folded(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const locale_t loc = utf8Locale();
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    if (!decodeUtf8(s, i, cp)) {
      out.push_back(0x110000 + static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (cp < 0x80) {
      if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
    } else if (loc != static_cast<locale_t>(0)) {
      cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
    }
    out.push_back(cp);
  }
  return out;
}

std::vector<std::string_view> splitComponents(std::string_view relative) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == '/' || relative[i] == '\\') {
      std::string_view part = relative.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

// True when the status read of p fails for any reason other than "does not
// exist": such a path is taken as it stands.
bool presentAsGiven(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(p, ec);
  if (!ec) return true;
  return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
}

// The entry of `folder` whose name equals `name` ignoring case; empty if none.
std::string findIgnoringCase(const std::filesystem::path& folder, std::string_view name) {
  const std::u32string want = folded(name);
  std::string best;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return best;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string entry = it->path().filename().string();
    if (folded(entry) == want && (best.empty() || entry < best)) best = std::move(entry);
  }
  return best;
}

}  // namespace

std::filesystem::path driveRoot(char letter) {
  std::filesystem::path home = homeDir();
  if (home.empty()) return {};
  const char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
  return home / ".wine" / "dosdevices" / (std::string(1, lower) + ":");
}

bool namesEqualIgnoringCase(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

std::filesystem::path resolveGamePath(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path cur = root;
  bool onDisk = true;
  for (std::string_view part : splitComponents(relative)) {
    std::filesystem::path exact = cur / std::string(part);
    if (onDisk && !presentAsGiven(exact)) {
      std::string match = findIgnoringCase(cur, part);
      if (!match.empty()) {
        cur /= match;
        continue;
      }
      onDisk = false;
    }
    cur = std::move(exact);
  }
  return cur;
}

}  // namespace qv::platform
