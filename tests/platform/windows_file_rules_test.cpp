// Which Windows failures are a passing hold, and which reparse points are
// links, by their numbers: the same table runs on Linux and under Wine.
#include "platform/windows_text/file_rules.hpp"

#include <gtest/gtest.h>

namespace qv::platform::windows {
namespace {

TEST(WindowsFileRules, PassingHolds) {
  const struct {
    std::uint32_t error;
    std::uint32_t status;
    bool held;
  } cases[] = {
      {32, 0xC0000043, true},   // sharing violation: open without FILE_SHARE_DELETE
      {33, 0xC0000054, true},   // lock violation: a locked range
      {32, 0, true},            // whatever status came with it
      {5, 0xC0000056, true},    // access denied: deletion pending on another handle
      {5, 0xC0000022, false},   // access denied: rights, a folder in the way
      {5, 0xC0000121, false},   // access denied: cannot delete (read-only, in use as a mapped image)
      {5, 0, false},
      {2, 0xC0000034, false},   // not found
      {3, 0xC000003A, false},
      {183, 0xC0000035, false}, // already exists
      {145, 0xC0000101, false}, // folder not empty
      {0, 0xC0000056, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.error << " / " << std::hex << c.status);
    EXPECT_EQ(heldForAMoment(c.error, c.status), c.held);
  }
}

TEST(WindowsFileRules, OnlySymbolicLinksAndJunctionsAreLinks) {
  const struct {
    std::uint32_t tag;
    bool link;
  } cases[] = {
      {0xA000000C, true},   // symbolic link
      {0xA0000003, true},   // junction, mounted volume
      {0, true},            // a reparse point whose tag was not told
      {0x9000001A, false},  // cloud files placeholder
      {0x9000101A, false},  // cloud files placeholder, another flavour
      {0x9000F01A, false},
      {0x80000013, false},  // deduplicated file
      {0x80000017, false},  // WOF compressed file
      {0x8000001B, false},  // app execution alias
      {0xA000001D, false},  // WSL's own links, which Windows never follows
      {0x80000014, false},  // NFS
      {0x80000015, false},  // a file placeholder of old
      {0x80000021, false},  // a cloud sync client's own tag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag);
    EXPECT_EQ(linkReparseTag(c.tag), c.link);
  }
}

}  // namespace
}  // namespace qv::platform::windows
