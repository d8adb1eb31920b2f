#include "platform/regular_file.hpp"
#include "platform/process.hpp"

namespace qv::platform {

// A FIFO in the program's place is no program, and is never waited on.
bool isWindowsProgram(const std::filesystem::path& program) {
  RegularFile in = RegularFile::open(program);
  char magic[2] = {};
  std::size_t got = 0;
  while (in.isOpen() && got < sizeof magic) {
    auto n = in.read(magic + got, sizeof magic - got);
    if (!n.ok() || n.value == 0) break;
    got += n.value;
  }
  return got == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace qv::platform
