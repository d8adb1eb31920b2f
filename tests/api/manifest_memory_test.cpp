// The manifest's decoding holds the records and little else: a client of a
// hundred thousand files sends tens of megabytes of text, which as a parsed
// document would take several times that.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "api/records.hpp"
#include "core/json_decode.hpp"

namespace qv::api {
namespace {

std::size_t heapInUse() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#else
  return 0;
#endif
}

// Memory while the reply is read: at every piece asked for, what the heap
// holds beyond the text itself stays within the records decoded in the end
// plus the list's spare room (a list grows by doubling) and a megabyte. A
// parsed document of the whole reply would be about a kilobyte an entry on
// top of the records.
TEST(ManifestMemory, StreamedDecodeHoldsTheRecordsOnly) {
  constexpr int kEntries = 20000;
  std::string text = R"({"success":true,"files":[)";
  for (int i = 0; i < kEntries; ++i) {
    const std::string path = "_classic_/Interface/AddOns/Addon" + std::to_string(i / 40) + "/Modules/Module" +
                             std::to_string(i) + ".lua";
    if (i > 0) text += ',';
    text += R"({"file_path":")" + path + R"(","file_hash":")" + std::string(64, "0123456789abcdef"[i % 16]) +
            R"(","file_size":)" + std::to_string(1000 + i) +
            R"(,"file_type":"addon","is_critical":0,"download_url":"https://files.example.org/classic/)" + path +
            R"(","description":""})";
  }
  text += R"(],"total_files":20000,"critical_files":0})";

  const std::size_t before = heapInUse();
  std::size_t peak = 0;
  std::size_t at = 0;
  const auto read = [&]() -> std::string_view {
    peak = std::max(peak, heapInUse() - std::min(heapInUse(), before));
    const std::string_view piece = std::string_view(text).substr(std::min(at, text.size()), 16 * 1024);
    at += piece.size();
    return piece;
  };
  ManifestResponse manifest;
  const Error err = json::decodeStreamed<ManifestResponse, FileEntry>(read, manifest, "files");
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(manifest.Files);
  ASSERT_EQ(manifest.Files->size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(manifest.Files->back().FilePath, "_classic_/Interface/AddOns/Addon499/Modules/Module19999.lua");

  const std::size_t records = heapInUse() - std::min(heapInUse(), before);
  if (records < kEntries * sizeof(FileEntry)) GTEST_SKIP() << "the allocator does not report its use";
  EXPECT_LE(peak, records + kEntries * sizeof(FileEntry) + (1u << 20))
      << "records " << records << ", " << peak / kEntries << " bytes an entry at the peak";
}

}  // namespace
}  // namespace qv::api
