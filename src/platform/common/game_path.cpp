#include "platform/game_path.hpp"

#include "core/path_text.hpp"
#include "core/utf8.hpp"

#include <string>
#include <system_error>
#include <vector>

namespace qv::platform {
namespace {

// The name with every letter mapped to upper case, as code points.
std::u32string folded(std::string_view s) {
  std::u32string out = utf8::codePoints(s);
  for (char32_t& cp : out) cp = utf8::upper(cp);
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
    std::string entry = utf8Of(it->path().filename());
    if (folded(entry) == want && (best.empty() || entry < best)) best = std::move(entry);
  }
  return best;
}

}  // namespace

bool namesEqualIgnoringCase(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

std::filesystem::path resolveGamePath(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path cur = root;
  bool onDisk = !fileSystemIgnoresCase();
  const std::vector<std::string_view> parts = splitComponents(relative);
  if (onDisk && !parts.empty()) {
    // Usually the path is there as written: one look instead of one a name.
    std::filesystem::path exact = root;
    for (std::string_view part : parts) exact /= pathFromUtf8(part);
    if (presentAsGiven(exact)) return exact;
  }
  for (std::string_view part : parts) {
    std::filesystem::path exact = cur / pathFromUtf8(part);
    if (onDisk && !presentAsGiven(exact)) {
      std::string match = findIgnoringCase(cur, part);
      if (!match.empty()) {
        cur /= pathFromUtf8(match);
        continue;
      }
      onDisk = false;
    }
    cur = std::move(exact);
  }
  return cur;
}

}  // namespace qv::platform
