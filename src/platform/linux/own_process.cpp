#include "platform/own_process.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace qv::platform {

Result<std::filesystem::path> exePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {{}, Error(ec.message())};
  return {p, {}};
}

std::filesystem::path exeDir() {
  auto exe = exePath();
  if (!exe.ok() || !exe.value.has_parent_path()) return ".";
  return exe.value.parent_path();
}

long ownProcessId() { return static_cast<long>(::getpid()); }

std::filesystem::path homeDir() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) != 0 || !out || !out->pw_dir) return {};
  return out->pw_dir;
}

}  // namespace qv::platform
