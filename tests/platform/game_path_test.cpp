#include "platform/game_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_files.hpp"

namespace fs = std::filesystem;
using qv::platform::resolveGamePath;

namespace {

class GamePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"WoW.exe", "Data/common.MPQ", "Data/koKR/expansion-locale-koKR.MPQ",
                          "_classic_/WTF/Config.wtf", "게임 폴더/파일.txt", "ärger/Straße.txt",
                          "dup/Same", "dup/same"}) {
      touch(f);
    }
  }
  void touch(const std::string& rel) { qv::testing::writeFile(root_ / fs::path(rel), "x"); }

  qv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
};

TEST_F(GamePathTest, ResolvesEachComponentIgnoringCase) {
  struct Case {
    const char* relative;
    const char* expected;  // relative to the root, "/" separated; "" means the root
  } cases[] = {
      {"WOW.EXE", "WoW.exe"},
      {"wow.exe", "WoW.exe"},
      {"data\\COMMON.mpq", "Data/common.MPQ"},
      {"DATA/KOKR/EXPANSION-LOCALE-KOKR.MPQ", "Data/koKR/expansion-locale-koKR.MPQ"},
      {"_CLASSIC_\\wtf\\config.WTF", "_classic_/WTF/Config.wtf"},
      {"게임 폴더\\파일.TXT", "게임 폴더/파일.txt"},
      // Letters beyond ASCII fold too (ß has no single upper-case letter and stays itself).
      {"ÄRGER/STRAßE.TXT", "ärger/Straße.txt"},
      // Separators in any mix; empty and "." parts are skipped.
      {"\\Data//./common.MPQ\\", "Data/common.MPQ"},
      {"", ""},
      // Exact spelling wins over another entry that differs only in case.
      {"dup/same", "dup/same"},
      {"dup/Same", "dup/Same"},
      // Neither spelling exact: the first in name order.
      {"dup/SAME", "dup/Same"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveGamePath(root_, c.relative), c.expected[0] ? root_ / fs::path(c.expected) : root_)
        << c.relative;
  }
}

TEST_F(GamePathTest, MissingPartsKeepTheirSpellingUnderExistingFolders) {
  struct Case {
    const char* relative;
    const char* expected;
  } cases[] = {
      {"data\\NewDir\\New.txt", "Data/NewDir/New.txt"},
      {"_CLASSIC_\\wtf\\Extra.wtf", "_classic_/WTF/Extra.wtf"},
      {"WTF\\Config.wtf", "WTF/Config.wtf"},
      // Once a part is missing, later parts are not looked up even if a same-named folder exists elsewhere.
      {"nope/data/COMMON.mpq", "nope/data/COMMON.mpq"},
      // A file cannot hold anything: the rest is appended as given.
      {"wow.exe/inner", "WoW.exe/inner"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveGamePath(root_, c.relative), root_ / fs::path(c.expected)) << c.relative;
  }
}

TEST_F(GamePathTest, NewFileLandsBesideExistingOnes) {
  fs::path target = resolveGamePath(root_, "DATA\\kokr\\patch-koKR-2.MPQ");
  std::ofstream(target) << "y";
  EXPECT_TRUE(fs::exists(root_ / "Data/koKR/patch-koKR-2.MPQ"));
  EXPECT_FALSE(fs::exists(root_ / "DATA"));
}

TEST_F(GamePathTest, RootWithBlanksAndKoreanIsUsedUnchanged) {
  fs::path root = root_ / "게임 폴더";
  EXPECT_EQ(resolveGamePath(root, "파일.TXT"), root / "파일.txt");
  // The root's own spelling is not corrected.
  EXPECT_EQ(resolveGamePath(root_ / "DATA", "common.mpq"), root_ / "DATA" / "common.mpq");
}

TEST(NamesEqualIgnoringCase, ComparesWholeNames) {
  using qv::platform::namesEqualIgnoringCase;
  EXPECT_TRUE(namesEqualIgnoringCase("HermesProxy.exe", "hermesproxy.EXE"));
  EXPECT_TRUE(namesEqualIgnoringCase("ÄÖÜ", "äöü"));
  EXPECT_TRUE(namesEqualIgnoringCase("\xff", "\xff"));
  EXPECT_FALSE(namesEqualIgnoringCase("WoW.exe", "WoW.ex"));
  EXPECT_FALSE(namesEqualIgnoringCase("WoW.exe", "WowClassic.exe"));
  EXPECT_FALSE(namesEqualIgnoringCase("\xff", "\xfe"));
}

}  // namespace

#include "platform/own_process.hpp"

namespace {

TEST(DriveRoot, LettersMapToTheDefaultWinePrefix) {
  const fs::path home = qv::platform::homeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(qv::platform::driveRoot('C'), home / ".wine" / "dosdevices" / "c:");
  EXPECT_EQ(qv::platform::driveRoot('F'), home / ".wine" / "dosdevices" / "f:");
}

}  // namespace
