#include "platform/regular_file.hpp"

#include <utility>

namespace qv::platform {

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      status_(std::exchange(other.status_, Status::Failed)),
      err_(std::move(other.err_)),
      path_(std::move(other.path_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    RegularFile held(std::move(*this));  // closes what this held, each system its own way
    fd_ = std::exchange(other.fd_, -1);
    status_ = std::exchange(other.status_, Status::Failed);
    err_ = std::move(other.err_);
    path_ = std::move(other.path_);
  }
  return *this;
}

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
