#include "platform/regular_file.hpp"

#include <utility>

namespace qv::platform {

Result<std::string> readRegularFile(const std::filesystem::path& path, RegularFile::Status* status) {
  RegularFile f = RegularFile::open(path);
  if (status) *status = f.status();
  if (!f.isOpen()) return {{}, f.error()};
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = f.read(buf, sizeof buf);
    if (!n.ok()) {
      if (status) *status = RegularFile::Status::Failed;
      return {{}, n.err};
    }
    if (n.value == 0) break;
    out.append(buf, n.value);
  }
  return {std::move(out), {}};
}

}  // namespace qv::platform
