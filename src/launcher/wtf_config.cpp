#include "launcher/wtf_config.hpp"

#include <atomic>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/own_process.hpp"
#include "platform/regular_file.hpp"
#include "platform/virtual_store.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;

// Every missing folder of `dir`, mode 0755. Failures surface at the write.
void makeFolders(const fs::path& dir) { (void)qv::makeFolders(dir); }

// The whole file; `exists` false when there is none. Anything but a regular
// file (a FIFO would block the read for ever) is refused.
Error readWhole(const fs::path& file, std::string& out, bool& exists) {
  platform::RegularFile::Status status;
  auto read = platform::readRegularFile(file, &status);
  exists = status != platform::RegularFile::Status::Missing;
  if (status == platform::RegularFile::Status::NotRegular) {
    return Error("설정 파일이 일반 파일이 아닙니다: " + utf8Of(file));
  }
  if (!exists) return {};
  if (!read.ok()) return read.err;
  out = std::move(read.value);
  return {};
}

// Writes the file whole: into a sibling first, then renamed over it, so a
// failed write never leaves a cut-off configuration behind.
Error writeWhole(const fs::path& file, std::string_view data) {
  fs::path target = file;
  if (platform::entryKind(file) == platform::EntryKind::Link) {
    auto real = platform::realPath(file);  // a link that leads nowhere is replaced itself
    if (real.ok()) target = std::move(real.value);
  }
  // Unique per write: two launches at once must not share one temporary file.
  static std::atomic<unsigned> serial{0};
  fs::path temp = target;
  temp += ".qvtmp" + std::to_string(platform::ownProcessId()) + "." + std::to_string(serial++);
  platform::NewFile out;
  if (Error e = out.create(temp, 0644, true)) return Error("open " + utf8Of(file) + ": " + e.message());
  Error e = out.write(data);
  if (!e) e = out.sync();
  if (!e) e = out.close();
  if (!e) e = platform::replaceFile(temp, target);
  if (e) {
    out.abandon();
    (void)platform::removeFile(temp);
    return Error("write " + utf8Of(file) + ": " + e.message());
  }
  return {};
}

std::string_view trimBlanks(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Error patchWtfSetting(const fs::path& file, const std::string& key, const std::string& value) {
  makeFolders(file.parent_path());

  std::string text;
  bool exists = false;
  // A file we cannot read must not be replaced by the one setting line.
  if (Error err = readWhole(file, text, exists)) return err;

  std::vector<std::string> lines;
  if (exists) {
    std::string unix;
    unix.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      unix += text[i];
    }
    size_t start = 0;
    for (;;) {
      size_t lf = unix.find('\n', start);
      if (lf == std::string::npos) {
        lines.push_back(unix.substr(start));
        break;
      }
      lines.push_back(unix.substr(start, lf - start));
      start = lf + 1;
    }
  }

  const std::string newLine = qv::format("SET %s \"%s\"", key, value);
  const std::string prefix = "set " + lowerAscii(key);
  bool replaced = false;
  for (auto& line : lines) {
    if (lowerAscii(trimBlanks(line)).starts_with(prefix)) {
      line = newLine;
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(newLine);

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return writeWhole(file, out);
}

namespace {

// The configuration file below the game folder; one that is, or leads
// through, a link out of the folder is refused rather than written.
Error patchGameConfig(const fs::path& gamePath, std::string_view rel, const std::string& key,
                      const std::string& value) {
  if (Error err = requireGameDir(gamePath)) return err;
  const fs::path file = platform::resolveGamePath(gamePath, rel);
  // A link in the file's place is written through (see writeWhole), so
  // where it leads must be inside too.
  if (!leadsInsideGameDir(gamePath, file)) return outsidePath(utf8Of(file));
  if (Error err = patchWtfSetting(file, key, value)) return err;
  // A game run without administrator rights that once wrote the file in a
  // protected folder (Program Files) reads Windows' per-user copy of it from
  // then on: the copy gets the setting too, or goes.
  const fs::path copy = platform::virtualStoreCopy(file);
  if (copy.empty()) return {};
  Error err = patchWtfSetting(copy, key, value);
  if (err && platform::removeFile(copy)) return Error::wrap("VirtualStore 사본을 고칠 수 없습니다", err);
  return {};
}

}  // namespace

Error SetRealmlist(const fs::path& gamePath, const std::string& host) {
  return patchGameConfig(gamePath, "WTF\\Config.wtf", "realmlist", host);
}

Error SetPortal(const fs::path& gamePath, const std::string& address) {
  return patchGameConfig(gamePath, "_classic_\\WTF\\Config.wtf", "portal", address);
}

}  // namespace qv::launcher
