// Paths on Windows: UTF-8 inside, UTF-16 at the system, long paths, the
// executable's own place, drive letters.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/game_path.hpp"
#include "platform/own_process.hpp"
#include "platform/regular_file.hpp"
#include "support/test_files.hpp"
#include "windows/support/wide_files.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::makeFoldersWide;
using qv::testing::writeWide;
using qv::pathFromUtf8;
using qv::utf8Of;
using qv::platform::RegularFile;
using qv::platform::windows::longPath;

TEST(WindowsPaths, Utf8TextAndPathsRoundTrip) {
  const std::string korean = "게임 폴더\\한글 파일.txt";
  const fs::path p = pathFromUtf8(korean);
  EXPECT_EQ(p.native(), L"\uAC8C\uC784 \uD3F4\uB354\\\uD55C\uAE00 \uD30C\uC77C.txt");
  EXPECT_EQ(utf8Of(p), korean);
  EXPECT_EQ(utf8Of(p.filename()), "한글 파일.txt");
  EXPECT_EQ(qv::platform::windows::narrow(qv::platform::windows::widen(korean)), korean);
}

TEST(WindowsPaths, OwnExecutable) {
  auto exe = qv::platform::exePath();
  ASSERT_TRUE(exe.ok()) << exe.err.message();
  EXPECT_EQ(exe.value.filename(), L"test_platform.exe");
  EXPECT_TRUE(fs::is_regular_file(exe.value));
  EXPECT_EQ(qv::platform::exeDir(), exe.value.parent_path());
  EXPECT_EQ(qv::platform::ownProcessId(), static_cast<long>(::GetCurrentProcessId()));
  EXPECT_FALSE(qv::platform::homeDir().empty());
}

TEST(WindowsPaths, KoreanNamesReadBack) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / pathFromUtf8("게임 폴더");
  makeFoldersWide(folder);
  writeWide(folder / pathFromUtf8("설정 파일.txt"), "내용");

  auto text = qv::platform::readRegularFile(folder / pathFromUtf8("설정 파일.txt"));
  ASSERT_TRUE(text.ok()) << text.err.message();
  EXPECT_EQ(text.value, "내용");

  RegularFile::Status status{};
  auto missing = qv::platform::readRegularFile(folder / pathFromUtf8("없는 파일.txt"), &status);
  EXPECT_EQ(status, RegularFile::Status::Missing);
  // The error names the file in UTF-8, as every other text of the program.
  EXPECT_NE(missing.err.message().find("없는 파일.txt"), std::string::npos) << missing.err.message();

  qv::platform::readRegularFile(folder, &status);
  EXPECT_EQ(status, RegularFile::Status::NotRegular);
}

// Past 260 characters the plain path is refused by many calls; the layer
// adds the long-path prefix itself.
TEST(WindowsPaths, PathLongerThan260Characters) {
  qv::testing::TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= pathFromUtf8("긴 폴더 이름 " + std::to_string(deep.native().size()));
  makeFoldersWide(deep);
  const fs::path file = deep / L"file.bin";
  ASSERT_GT(file.native().size(), 260u);
  writeWide(file, std::string(70000, 'x'));

  EXPECT_EQ(longPath(file).rfind(L"\\\\?\\", 0), 0u);
  EXPECT_EQ(longPath(dir.path() / L"short").rfind(L"\\\\?\\", 0), std::wstring::npos);

  auto text = qv::platform::readRegularFile(file);
  ASSERT_TRUE(text.ok()) << text.err.message();
  EXPECT_EQ(text.value.size(), 70000u);

  // A name in another case finds the file past the limit too.
  const fs::path resolved = qv::platform::resolveGamePath(deep, "FILE.BIN");
  EXPECT_TRUE(qv::platform::readRegularFile(resolved).ok()) << utf8Of(resolved);
}

TEST(WindowsPaths, GamePathsIgnoreCaseWithKoreanNames) {
  qv::testing::TempDir dir;
  makeFoldersWide(dir.path() / L"Data" / pathFromUtf8("한글"));
  writeWide(dir.path() / L"Data" / pathFromUtf8("한글") / L"common.MPQ", "m");

  const fs::path found = qv::platform::resolveGamePath(dir.path(), "DATA\\한글\\COMMON.mpq");
  EXPECT_EQ(qv::platform::readRegularFile(found).value, "m");
  // The file system ignores case itself: the names are joined as given, no
  // folder listed on the way.
  EXPECT_EQ(found, dir.path() / L"DATA" / pathFromUtf8("한글") / L"COMMON.mpq");
  EXPECT_TRUE(qv::platform::namesEqualIgnoringCase("Ä한글Ж.MPQ", "ä한글ж.mpq"));
  // A name that is not there yet keeps the spelling given.
  EXPECT_EQ(qv::platform::resolveGamePath(dir.path(), "Data\\새 파일.txt").filename(), pathFromUtf8("새 파일.txt"));
}

TEST(WindowsPaths, DriveLetters) {
  EXPECT_EQ(qv::platform::driveRoot('C'), fs::path(L"C:\\"));
  EXPECT_EQ(qv::platform::driveRoot('q'), fs::path(L"Q:\\"));
  EXPECT_TRUE(qv::platform::driveRoot('1').empty());
}

// A game folder on another drive: under Wine the test prefix maps Q: to a
// folder of the build.
TEST(WindowsPaths, GameFolderOnAnotherDrive) {
  const fs::path q = qv::platform::driveRoot('Q');
  if (::GetDriveTypeW(q.c_str()) == DRIVE_NO_ROOT_DIR) GTEST_SKIP() << "no drive Q: here";
  const fs::path game = q / pathFromUtf8("게임 " + std::to_string(::GetCurrentProcessId()));
  makeFoldersWide(game / L"Data");
  writeWide(game / L"WoW.exe", "MZ");
  writeWide(game / L"Data" / L"common.MPQ", "mpq");

  EXPECT_EQ(qv::platform::readRegularFile(qv::platform::resolveGamePath(game, "WOW.EXE")).value, "MZ");
  EXPECT_EQ(qv::platform::readRegularFile(qv::platform::resolveGamePath(game, "data/COMMON.mpq")).value, "mpq");
  std::error_code ec;
  fs::remove_all(game, ec);
}

}  // namespace
