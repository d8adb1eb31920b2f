#include "config/settings_file.hpp"

#include <atomic>
#include <cstdlib>

#include "core/path_text.hpp"
#include "platform/file_ops.hpp"
#include "platform/own_process.hpp"
#include "platform/process.hpp"

namespace qv::config {
namespace {

// Temporary files of saves that were killed before their rename: those of
// processes that no longer run.
void removeOrphans(const std::filesystem::path& file) {
  const std::string prefix = utf8Of(file.filename()) + ".tmp.";
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const long self = platform::ownProcessId();
  for (const platform::FolderEntry& entry : platform::listFolder(folder)) {
    if (entry.isFolder || entry.name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(entry.name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && pid != self && platform::hasEnded(pid)) {
      (void)platform::removeFile(folder / pathFromUtf8(entry.name));
    }
  }
}

}  // namespace

Error writeReplacing(const std::filesystem::path& file, const std::string& bytes) {
  static std::atomic<unsigned> serial{0};
  std::filesystem::path temp = file;
  temp += ".tmp." + std::to_string(platform::ownProcessId()) + "." + std::to_string(serial++);
  platform::NewFile out;
  if (Error e = out.create(temp, 0644)) return Error("open " + utf8Of(temp) + ": " + e.message());
  const auto fail = [&](const char* step, const Error& e) {
    out.abandon();
    (void)platform::removeFile(temp);
    return Error(std::string(step) + " " + utf8Of(file) + ": " + e.message());
  };
  if (Error e = out.write(bytes)) return fail("write", e);
  if (Error e = out.sync()) return fail("fsync", e);
  if (Error e = out.close()) return fail("close", e);
  // A scanner reading the new file, or the old one, holds it for a moment:
  // the replacement waits that out; a read-only file is replaced too.
  if (Error e = platform::replaceFile(temp, file)) return fail("rename", e);
  removeOrphans(file);
  // The rename itself lasts once the folder is flushed too.
  platform::syncFolder(file.parent_path().empty() ? "." : file.parent_path());
  return {};
}

}  // namespace qv::config
