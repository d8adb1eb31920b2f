#include "platform/folder_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/os_error.hpp"
#include "core/path_text.hpp"
#include "platform/random.hpp"

namespace qv::platform {

const char* const UnwritableFolderFix =
    "게임 폴더를 자신이 쓸 수 있는 폴더(예: 홈 폴더 안)로 옮기거나, 이 폴더에 쓰기 권한을 주세요.";

Error probeWritable(const std::filesystem::path& dir) {
  unsigned char bytes[8] = {};
  (void)randomBytes(bytes, sizeof bytes);
  char name[64];
  std::snprintf(name, sizeof name, ".quorvane-write-check-%ld-%02x%02x%02x%02x%02x%02x%02x%02x",
                static_cast<long>(::getpid()), bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6],
                bytes[7]);
  const std::filesystem::path probe = dir / name;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(osErrorText(std::error_code(errno, std::generic_category())));
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return Error(osErrorText(std::error_code(errno, std::generic_category())));
  return {};
}

std::vector<std::string> othersCanChange(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};
  std::vector<std::string> out;
  // Root can change anything anyway; any other owner is someone else.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) out.push_back("다른 사용자의 폴더 (uid " + std::to_string(st.st_uid) + ")");
  if (st.st_mode & S_IWGRP) out.push_back("그룹이 쓸 수 있음");
  if (st.st_mode & S_IWOTH) out.push_back("모든 사용자가 쓸 수 있음");
  return out;
}

}  // namespace qv::platform
