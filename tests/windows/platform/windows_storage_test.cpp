// The storage query that picks how many threads hash a game folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "platform/storage.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;

// Places whose device cannot be asked count as not rotational, at once:
// shares and drives that do not exist are never opened.
TEST(WindowsStorage, UnknownPlacesAreNotRotational) {
  const char* const places[] = {
      R"(\\no-such-host.invalid\share\Game)",
      R"(\\?\UNC\no-such-host.invalid\share\Game)",
  };
  for (const char* place : places) {
    SCOPED_TRACE(place);
    EXPECT_FALSE(qv::platform::onRotationalDisk(place));
  }
}

// A folder on a real drive gets an answer (the query either works or is
// refused) without leaving a handle to the device open.
TEST(WindowsStorage, LocalFolderIsAnswered) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / "게임";
  fs::create_directories(folder);
  DWORD before = 0, after = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &before);
  const bool first = qv::platform::onRotationalDisk(folder);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(qv::platform::onRotationalDisk(folder), first);
  ::GetProcessHandleCount(::GetCurrentProcess(), &after);
  EXPECT_LE(after, before + 2);
  std::printf("storage of %s: %s\n", dir.path().string().c_str(), first ? "rotational" : "not rotational");
}

}  // namespace
