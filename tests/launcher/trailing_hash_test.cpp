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
    TrailingHash hash(path);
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
// or more, fail the hash; so does a file that cannot be opened.
TEST(TrailingHash, DiskThatDisagreesWithTheWriterFails) {
  TempDir dir;
  const std::string content = bytes(1024 * 1024 + 11);
  {
    std::ofstream(dir / "short", std::ios::binary) << content;
    TrailingHash hash(dir / "short");
    hash.advance(static_cast<std::int64_t>(content.size()) + 1);
    EXPECT_FALSE(hash.finish().ok());
  }
  {
    std::ofstream(dir / "long", std::ios::binary) << content;
    TrailingHash hash(dir / "long");
    hash.advance(static_cast<std::int64_t>(content.size()) - 1);
    EXPECT_FALSE(hash.finish().ok());
  }
  {
    TrailingHash hash(dir / "absent");
    hash.advance(10);
    EXPECT_FALSE(hash.finish().ok());
  }
}

// Dropped before finish (a failed or cancelled download): the reader stops
// without waiting for bytes that will never come.
TEST(TrailingHash, DroppedWithoutFinishStopsTheReader) {
  TempDir dir;
  std::ofstream(dir / "part", std::ios::binary) << bytes(5000);
  {
    TrailingHash hash(dir / "part");
    hash.advance(5000);
  }
  fs::remove(dir / "part");
  EXPECT_FALSE(fs::exists(dir / "part"));
}

}  // namespace
}  // namespace qv::launcher
