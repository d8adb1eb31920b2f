// The start's check of the launcher's own folder on Windows: can it be
// written (a file made and deleted), leaving nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/folder_checks.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WindowsFolderChecks, WriteProbe) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / qv::pathFromUtf8("게임 폴더");
  fs::create_directories(folder);
  EXPECT_FALSE(qv::platform::probeWritable(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(qv::platform::folderWarnings(folder).empty());

  // A folder that is not there cannot be written; the reason is Windows' own text.
  const fs::path gone = folder / L"없음";
  const auto warnings = qv::platform::folderWarnings(gone);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], qv::platform::unwritableFolderWarning(
                             qv::utf8Of(gone), qv::platform::windows::errorText(ERROR_PATH_NOT_FOUND)));
  EXPECT_NE(warnings[0].find("Program Files"), std::string::npos);
}

}  // namespace
