#include "platform/storage.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

namespace qv::platform {

bool onRotationalDisk(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string dev =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // A partition has no queue of its own; its disk is the folder above it.
  for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
    std::ifstream in(dev + queue);
    char flag = 0;
    if (in >> flag) return flag == '1';
  }
  return false;  // tmpfs, network and other file systems without a block device
}

}  // namespace qv::platform
