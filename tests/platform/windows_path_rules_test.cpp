// The Windows rules for game folders and the names below them, as text: the
// same table runs on Linux and, with the Windows build, under Wine.
#include "platform/windows_text/path_rules.hpp"

#include <gtest/gtest.h>

namespace qv::platform::windows {
namespace {

TEST(WindowsPathRules, GameFolderForms) {
  const struct {
    std::string folder;
    bool ok;
  } cases[] = {
      {"C:\\", true},
      {"C:\\Games\\WoW", true},
      {"d:/Games/WoW/", true},
      {"Q:\\게임 폴더\\월드", true},
      {"C:\\Program Files (x86)\\World of Warcraft", true},
      {"\\\\server\\share", true},
      {"\\\\server\\share\\WoW\\", true},
      {"", false},
      {"WoW", false},
      {"C:", false},                       // the current folder of drive C
      {"C:WoW", false},                    // relative to it
      {"\\WoW", false},                    // rooted on the current drive
      {"/WoW", false},
      {"1:\\WoW", false},
      {"C:\\a\\..\\b", false},
      {"C:\\a\\.\\b", false},
      {"C:\\a\\\\b", false},
      {"C:\\a\\b\\\\", false},
      {"C:\\a\\.. ", false},               // Windows drops the blank: ".."
      {"C:\\a\\b.", false},                // and the dot
      {"C:\\a\\b:stream", false},          // an alternate data stream
      {"C:\\a\\b*", false},
      {"C:\\a\\b?", false},
      {"C:\\a\\b|c", false},
      {"C:\\a\\nul", false},               // devices in every folder
      {"C:\\a\\COM1.txt", false},
      {"C:\\a\\con\\b", false},
      {"C:\\a\\console", true},
      {"\\\\?\\C:\\WoW", false},           // skips Windows' own checks
      {"\\\\.\\C:\\WoW", false},           // a device path
      {"\\\\?\\UNC\\server\\share", false},
      {"\\\\server", false},
      {"\\\\server\\", false},
      {"\\\\\\share", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(isAbsoluteFolder(c.folder), c.ok);
  }
}

TEST(WindowsPathRules, NamesBelowTheFolder) {
  const struct {
    std::string folder;
    std::string path;
    bool ok;
  } cases[] = {
      {"C:\\Game", "C:\\Game\\Data\\common.MPQ", true},
      {"C:\\Game\\", "C:\\Game\\Data\\common.MPQ", true},
      {"C:\\Game", "c:/game/Data/common.MPQ", true},  // case and separators as Windows sees them
      {"Q:\\게임", "q:\\게임\\데이터\\파일.txt", true},
      {"C:\\", "C:\\x", true},
      {"\\\\srv\\share\\Game", "\\\\SRV\\share\\game\\x", true},
      {"C:\\Game", "C:\\Game", false},       // the folder itself
      {"C:\\Game", "C:\\Game\\", false},
      {"C:\\Game", "C:\\Gamer\\x", false},
      {"C:\\Game", "C:\\x", false},
      {"C:\\Game", "D:\\Game\\x", false},
      {"C:\\Game", "C:x", false},             // a server path with a drive letter replaces the folder
      {"C:\\Game", "\\x", false},
      {"C:\\Game", "\\\\srv\\share\\x", false},
      {"C:\\Game", "\\\\?\\C:\\Game\\x", false},
      {"C:\\Game", "C:\\Game\\..\\x", false},
      {"C:\\Game", "C:\\Game\\a\\..\\..\\x", false},
      {"C:\\Game", "C:\\Game\\a\\.. \\x", false},
      {"C:\\Game", "C:\\Game\\a:b", false},
      {"C:\\Game", "C:\\Game\\Data:$DATA", false},
      {"C:\\Game", "C:\\Game\\a\\\\b", false},
      {"C:\\Game", "C:\\Game\\aux.txt", false},
      {"C:\\Game", "C:\\Game\\a.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " | " + c.path);
    EXPECT_EQ(namesStayBelow(c.folder, c.path), c.ok);
  }
}

// What the server sends for a file below the game folder.
TEST(WindowsPathRules, RelativePathsFromTheServer) {
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"Data\\common.MPQ", true},
      {"Data/koKR/패치.MPQ", true},
      {"./Data//x", true},
      {"Interface\\AddOns\\My Addon\\a.toc", true},
      {"", false},
      {"C:x", false},
      {"C:\\Windows\\x", false},
      {"\\Windows\\x", false},
      {"/Windows/x", false},
      {"\\\\srv\\share\\x", false},
      {"\\\\?\\C:\\x", false},
      {"\\\\.\\PhysicalDrive0", false},
      {"Data\\x:stream", false},
      {"Data\\x::$DATA", false},
      {"..\\x", false},
      {"Data\\..\\x", false},
      {"Data\\.. \\x", false},
      {"Data\\...", false},
      {"Data\\nul", false},
      {"Data\\LPT1.dat", false},
      {"Data\\a<b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(plainRelativePath(c.path), c.ok);
  }
}

// Names Windows opens as devices wherever they stand: refused as a game
// folder's name, a name below it and a name the server sends.
TEST(WindowsPathRules, DeviceNamesInEveryForm) {
  const struct {
    std::string name;
    bool device;
  } cases[] = {
      {"CON", true},
      {"con", true},
      {"Nul.txt", true},
      {"aux.tar.gz", true},
      {"PRN", true},
      {"CON .txt", true},      // blanks before the extension are dropped
      {"nul   .dat", true},
      {"COM1", true},
      {"lpt9.log", true},
      {"COM\xC2\xB9", true},   // the superscript digits one to three count too
      {"lpt\xC2\xB2.txt", true},
      {"Com\xC2\xB3 .x", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"COM\xE2\x81\xB4", false},  // superscript four does not
      {"COM10", false},
      {"COM", false},
      {"LPT", false},
      {"CONSOLE", false},
      {"CON_1.txt", false},
      {" CON", false},         // blanks before the name are kept
      {"xCON", false},
      {"AUXILIARY.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAbsoluteFolder("C:\\Games\\" + c.name), !c.device);
    EXPECT_EQ(namesStayBelow("C:\\Games", "C:\\Games\\" + c.name + "\\x.txt"), !c.device);
    EXPECT_EQ(plainRelativePath("Data/" + c.name), !c.device);
  }
}

TEST(WindowsPathRules, StrictlyBelowIgnoresCaseAndSeparators) {
  const struct {
    std::string root;
    std::string target;
    bool below;
  } cases[] = {
      {"C:\\Game", "C:\\Game\\x", true},
      {"C:\\Game", "c:\\GAME\\x", true},
      {"C:\\Game\\", "C:/Game/x/y", true},
      {"C:\\", "C:\\x", true},
      {"Q:\\게임", "Q:\\게임\\x", true},
      {"C:\\Straße", "C:\\STRASSE\\x", false},  // simple case mapping only
      {"C:\\Game", "C:\\Game", false},
      {"C:\\Game", "C:\\Game\\", false},
      {"C:\\Game", "C:\\Gamex", false},
      {"C:\\Game", "D:\\Game\\x", false},
      {"", "C:\\x", false},
      {"C:\\Game", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.target);
    EXPECT_EQ(strictlyBelow(c.root, c.target), c.below);
  }
}

// Two spellings of one folder give one key; different folders never do.
TEST(WindowsPathRules, FolderKeyIgnoresCaseSeparatorsAndTrailingSeparator) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"C:\\Games\\WoW", "c:/games/wow/", true},
      {"C:\\Games\\WoW", "C:\\GAMES\\WOW\\\\", true},
      {"Q:\\게임 폴더", "q:/게임 폴더", true},
      {"C:\\", "c:/", true},
      {"\\\\server\\share\\WoW", "//SERVER/share/wow", true},
      {"C:\\Games\\WoW", "C:\\Games\\WoW2", false},
      {"C:\\Games\\WoW", "D:\\Games\\WoW", false},
      {"C:\\Games", "C:\\Games\\WoW", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(folderKey(c.a) == folderKey(c.b), c.same);
  }
}

// What the W calls can take with long paths on, counted in UTF-16 units.
TEST(WindowsPathRules, PathLimits) {
  const std::string korean = "\xEA\xB2\x8C";  // one unit, three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units, four bytes
  std::string many;
  for (int i = 0; i < 125; ++i) many += "\\" + std::string(255, 'a');  // 32 000 units
  const struct {
    const char* name;
    std::string path;
    bool fits;
  } cases[] = {
      {"a usual folder", "C:\\Games\\WoW", true},
      {"a name of 255 units", "C:\\" + std::string(255, 'a'), true},
      {"a name of 256 units", "C:\\" + std::string(256, 'a'), false},
      {"a name of 255 Korean letters", "C:\\" + [&] { std::string s; for (int i = 0; i < 255; ++i) s += korean; return s; }(), true},
      {"a name of 128 surrogate pairs", "C:\\" + [&] { std::string s; for (int i = 0; i < 128; ++i) s += emoji; return s; }(), false},
      {"names split by /", "C:/" + std::string(255, 'a') + "/" + std::string(255, 'b'), true},
      {"32 000 units in all", many, true},
      {"one unit more", many + "\\\\a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withinPathLimits(c.path), c.fits);
  }
}

}  // namespace
}  // namespace qv::platform::windows
