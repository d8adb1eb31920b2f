#include "launcher/trailing_hash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/file_ops.hpp"
#include "support/test_files.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using qv::testing::sha256Hex;
using qv::testing::TempDir;

platform::ReadBack readerOf(const platform::NewFile& file) {
  auto r = file.readBack();
  EXPECT_TRUE(r.ok()) << r.err.message();
  return std::move(r.value);
}

std::string bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 167 + (i >> 10)) & 0xFF);
  return s;
}

// The writer's pieces, announced one by one, the reader sometimes ahead and
// sometimes behind; the digest is that of the whole file.
TEST(TrailingHash, DigestOfWhatWasWrittenWhateverThePieces) {
  TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;
  };
  const Case cases[] = {
      {"empty", 0, 1},
      {"one byte", 1, 1},
      {"small pieces", 100 * 1024 + 3, 4096},
      {"across read buffers", 3 * 1024 * 1024 + 7, 256 * 1024 + 1},
      {"one piece", 2 * 1024 * 1024, 2 * 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    const std::string content = bytes(c.size);
    platform::NewFile file;
    ASSERT_FALSE(file.create(path, 0644));
    TrailingHash hash(readerOf(file), c.name);
    std::size_t written = 0;
    while (written < content.size()) {
      const std::size_t n = std::min(c.piece, content.size() - written);
      ASSERT_FALSE(file.write(std::string_view(content).substr(written, n)));
      written += n;
      hash.advance(static_cast<std::int64_t>(written));
    }
    const auto got = hash.finish();
    ASSERT_TRUE(got.ok()) << got.err.message();
    EXPECT_EQ(got.value, sha256Hex(content));
    ASSERT_FALSE(file.close());
  }
}

// The digest is of the disk: fewer bytes there than the writer announced,
// or more, fail the hash; so does a file that is not open.
TEST(TrailingHash, DiskThatDisagreesWithTheWriterFails) {
  TempDir dir;
  const std::string content = bytes(1024 * 1024 + 11);
  for (const std::int64_t announced : {static_cast<std::int64_t>(content.size()) + 1,
                                       static_cast<std::int64_t>(content.size()) - 1}) {
    SCOPED_TRACE(announced);
    platform::NewFile file;
    ASSERT_FALSE(file.create(dir / std::to_string(announced), 0644));
    ASSERT_FALSE(file.write(content));
    TrailingHash hash(readerOf(file), "file");
    hash.advance(announced);
    EXPECT_FALSE(hash.finish().ok());
  }
  {
    TrailingHash hash(platform::ReadBack{}, "absent");
    hash.advance(10);
    EXPECT_FALSE(hash.finish().ok());
  }
}

// The reader holds the writer's own file: another file put at its path
// meanwhile (a second download of the same target) is never what is hashed.
TEST(TrailingHash, ReadsTheWritersFileNotWhatIsAtItsPath) {
  TempDir dir;
  const fs::path path = dir / "a.MPQ.tmp";
  const std::string mine = bytes(300 * 1024 + 5);
  platform::NewFile file;
  ASSERT_FALSE(file.create(path, 0644));
  platform::ReadBack reader = readerOf(file);
  // Someone else's file takes the path, with other bytes of the same length,
  // before the reading begins (Windows keeps a file open for writing from
  // being deleted).
  std::error_code ec;
  if (fs::remove(path, ec)) std::ofstream(path, std::ios::binary) << std::string(mine.size(), 'x');
  TrailingHash hash(std::move(reader), "a.MPQ.tmp");
  ASSERT_FALSE(file.write(mine));
  hash.advance(static_cast<std::int64_t>(mine.size()));
  ASSERT_FALSE(file.close());
  const auto got = hash.finish();
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(got.value, sha256Hex(mine));
}

// Dropped before finish (a failed or cancelled download): the reader stops
// without waiting for bytes that will never come, and lets go of the file.
TEST(TrailingHash, DroppedWithoutFinishStopsTheReader) {
  TempDir dir;
  {
    platform::NewFile file;
    ASSERT_FALSE(file.create(dir / "part", 0644));
    ASSERT_FALSE(file.write(bytes(5000)));
    TrailingHash hash(readerOf(file), "part");
    hash.advance(5000);
    file.abandon();
  }
  fs::remove(dir / "part");
  EXPECT_FALSE(fs::exists(dir / "part"));
}

}  // namespace
}  // namespace qv::launcher
