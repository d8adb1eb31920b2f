#include "launcher/partial.hpp"

#include "core/path_text.hpp"
#include "platform/file_ops.hpp"
#include "platform/regular_file.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPartSuffix = ".qvpart";
constexpr std::string_view kInfoSuffix = ".qvpart.info";
constexpr std::string_view kInfoHead = "quorvane-partial 1";
constexpr std::size_t kNameMax = 255;
// A record is a few lines; anything larger is not one of ours.
constexpr std::size_t kInfoMax = 4096;

std::string_view cutUtf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() > end.size() && s.substr(s.size() - end.size()) == end;
}

bool hasControl(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string partialNameFor(std::string_view target) {
  // Both names cut alike, so the record always stands beside its partial.
  return std::string(cutUtf8(target, kNameMax - kInfoSuffix.size())) + std::string(kPartSuffix);
}

std::string partialInfoNameFor(std::string_view target) {
  return std::string(cutUtf8(target, kNameMax - kInfoSuffix.size())) + std::string(kInfoSuffix);
}

std::string_view partialTarget(std::string_view name) {
  if (endsWith(name, kInfoSuffix)) return name.substr(0, name.size() - kInfoSuffix.size());
  if (endsWith(name, kPartSuffix)) return name.substr(0, name.size() - kPartSuffix.size());
  return {};
}

Result<PartialInfo> readPartialInfo(const fs::path& file) {
  auto text = platform::readRegularFile(file);
  if (!text.ok()) return {{}, text.err};
  if (text.value.size() > kInfoMax) return {{}, Error("not a partial record")};
  PartialInfo info;
  std::string_view rest = text.value;
  bool headSeen = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return {{}, Error("partial record cut short")};
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!headSeen) {
      if (line != kInfoHead) return {{}, Error("not a partial record")};
      headSeen = true;
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    if (key == "sha256") info.sha256 = value;
    if (key == "etag") info.etag = value;
    if (key == "last-modified") info.lastModified = value;
  }
  if (!headSeen || info.sha256.empty()) return {{}, Error("partial record incomplete")};
  return {info, {}};
}

Error writePartialInfo(const fs::path& file, const PartialInfo& info) {
  // A value that would break its line names nothing we could send back.
  if (hasControl(info.sha256) || hasControl(info.etag) || hasControl(info.lastModified)) {
    return Error("partial record: control character in a value");
  }
  std::string text = std::string(kInfoHead) + "\nsha256 " + info.sha256 + "\n";
  if (!info.etag.empty()) text += "etag " + info.etag + "\n";
  if (!info.lastModified.empty()) text += "last-modified " + info.lastModified + "\n";
  (void)platform::removeFile(file);
  platform::NewFile out;
  if (Error e = out.create(file, 0666)) return e;
  if (Error e = out.write(text)) {
    out.abandon();
    (void)platform::removeFile(file);
    return e;
  }
  return out.close();
}

void removePartial(const fs::path& target) {
  const std::string name = utf8Of(target.filename());
  (void)platform::removeFile(target.parent_path() / pathFromUtf8(partialNameFor(name)));
  (void)platform::removeFile(target.parent_path() / pathFromUtf8(partialInfoNameFor(name)));
}

}  // namespace qv::launcher
