#include "platform/regular_file.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_files.hpp"

namespace fs = std::filesystem;
using qv::platform::readRegularFile;
using qv::platform::RegularFile;

// What stands where a file is expected is told without waiting: a FIFO
// with no writer, a socket or a device is never read.
TEST(RegularFile, OnlyRegularFilesAreRead) {
  qv::testing::TempDir dir;
  qv::testing::writeFile(dir / "file", "content");
  qv::testing::writeFile(dir / "empty", "");
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("file", dir / "file-link");
  fs::create_symlink("fifo", dir / "fifo-link");
  fs::create_symlink("absent", dir / "dangling");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (dir / "socket").string();
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  using S = RegularFile::Status;
  const struct {
    fs::path path;
    S status;
    std::string content;
  } cases[] = {
      {dir / "file", S::Opened, "content"},   {dir / "empty", S::Opened, ""},
      {dir / "file-link", S::Opened, "content"},
      {dir / "absent", S::Missing, ""},       {dir / "file/below", S::Missing, ""},
      {dir / "dangling", S::Missing, ""},     {dir / "folder", S::NotRegular, ""},
      {dir / "fifo", S::NotRegular, ""},      {dir / "fifo-link", S::NotRegular, ""},
      {dir / "socket", S::NotRegular, ""},    {"/dev/null", S::NotRegular, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(RegularFile::open(c.path).status(), c.status);
    S status = S::Failed;
    const auto read = readRegularFile(c.path, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read.ok(), c.status == S::Opened);
    EXPECT_EQ(read.value, c.content);
    if (c.status == S::NotRegular) EXPECT_EQ(read.err.message(), "open " + c.path.string() + ": not a regular file");
  }
  ::close(sock);
}
