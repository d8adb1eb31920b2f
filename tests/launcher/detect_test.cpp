#include "launcher/detect.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "support/test_files.hpp"

namespace fs = std::filesystem;
using namespace qv::launcher;

namespace {

// Spelled "WoW.exe" while the missing list says "WOW.EXE", so even the plain tbc case needs a
// lookup that ignores letter case.
const std::vector<std::string> kTbcFiles = {"WoW.exe", "Data/common.MPQ", "Data/koKR/expansion-locale-koKR.MPQ"};
// On a case-sensitive disk the "data" here and the "Data" of kTbcFiles are two folders side by
// side in the "both" case, and data.000 has to be found in the right one.
const std::vector<std::string> kClassicFiles = {"Proxy/HermesProxy.exe", "Proxy/Launcher/Arctium WoW Launcher.exe",
                                                "_classic_/Utils/LOCALES/KO.PAK", "data/data/data.000"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(qv::utf8Of(p));
  return out;
}

class DetectTest : public ::testing::Test {
 protected:
  // The folder is made even when the file list is empty, which gives the "none" case a folder that
  // exists but holds nothing. The content "x" suffices because these tests only look at names.
  fs::path makeGame(const fs::path& dir, const std::vector<std::string>& files) {
    fs::create_directories(dir);
    for (const auto& f : files) qv::testing::writeFile(dir / f, "x");
    return dir;
  }

  qv::testing::TempDir dir_;
  // Must stay declared after dir_, since members are initialised in declaration order and this one
  // reads dir_.
  fs::path tmp_ = dir_.path();
};

TEST_F(DetectTest, ValidatesFoldersFromTable) {
  // A complete client gives a null missing_files, even with part of the other one beside it. Only
  // when neither is complete are the absent files of both listed, TBC's first: "partial" has two
  // of the three TBC files, so its list is that third file and then the four Classic ones.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string json;
  } cases[] = {
      {"tbc", kTbcFiles, R"({"client_type":"tbc","is_valid":true,"missing_files":null})"},
      {"tbc in other letter case",
       {"wow.EXE", "DATA/COMMON.mpq", "DATA/KOKR/Expansion-Locale-KOKR.mpq"},
       R"({"client_type":"tbc","is_valid":true,"missing_files":null})"},
      {"classic", kClassicFiles, R"({"client_type":"classic","is_valid":true,"missing_files":null})"},
      {"both", kTbcFiles + kClassicFiles, R"({"client_type":"classic","is_valid":true,"missing_files":null})"},
      {"tbc with part of classic", kTbcFiles + std::vector<std::string>{"Proxy/HermesProxy.exe"},
       R"({"client_type":"tbc","is_valid":true,"missing_files":null})"},
      {"partial",
       {"WOW.EXE", "Data/common.MPQ"},
       R"({"client_type":"","is_valid":false,"missing_files":["Data/koKR/expansion-locale-koKR.MPQ",)"
       R"("Proxy/HermesProxy.exe","Proxy/Launcher/Arctium WoW Launcher.exe","_classic_/Utils/LOCALES/KO.PAK",)"
       R"("data/data/data.000"]})"},
      {"none",
       {},
       R"({"client_type":"","is_valid":false,"missing_files":["WOW.EXE","Data/common.MPQ",)"
       R"("Data/koKR/expansion-locale-koKR.MPQ","Proxy/HermesProxy.exe",)"
       R"("Proxy/Launcher/Arctium WoW Launcher.exe","_classic_/Utils/LOCALES/KO.PAK","data/data/data.000"]})"},
  };
  for (const auto& c : cases) {
    // Blanks and Korean in the folder name change nothing.
    fs::path dir = makeGame(tmp_ / (std::string("게임 ") + c.name), c.files);
    ValidationResult r = ValidateGamePath(dir.string());
    // nlohmann::json sorts object keys by name, so the dumped text is stable and can be compared
    // as a string.
    EXPECT_EQ(nlohmann::json(r).dump(), c.json) << c.name;
    EXPECT_EQ(DetectClientType(dir.string()), r.ClientType) << c.name;
  }
}

TEST_F(DetectTest, FolderThatCannotBeExaminedGivesError) {
  const std::string absent = (tmp_ / "없는 폴더").string();
  EXPECT_EQ(nlohmann::json(ValidateGamePath("")).dump(),
            R"({"client_type":"","error":"게임 경로가 비어있습니다","is_valid":false,"missing_files":null})");
  EXPECT_EQ(nlohmann::json(ValidateGamePath(absent)).dump(),
            R"({"client_type":"","error":"경로가 존재하지 않습니다: )" + absent +
                R"(","is_valid":false,"missing_files":null})");
  EXPECT_EQ(DetectClientType(""), "");
}

// A folder that is not absolute and normal is judged as no folder, even when
// the working folder happens to hold a game.
TEST_F(DetectTest, RelativeOrDottedFolderIsRefused) {
  makeGame(tmp_ / "work" / "game", kTbcFiles);
  const fs::path old = fs::current_path();
  // The working folder belongs to the whole process. The checks up to its restoration are EXPECT,
  // not ASSERT, because a fatal failure would return early and leave later tests in this folder.
  fs::current_path(tmp_ / "work" / "game");
  // Absolute, and it leads to a real game, so only the ".." in it can be the cause of the refusal.
  const std::string dotted = (tmp_ / "work" / "game" / ".." / "game").string();
  for (const std::string& folder : std::vector<std::string>{".", "../game", "Data/..", dotted}) {
    EXPECT_EQ(nlohmann::json(ValidateGamePath(folder)).dump(),
              R"({"client_type":"","error":"비정상 경로 감지: )" + folder + R"(","is_valid":false,"missing_files":null})");
  }
  fs::current_path(old);
  // The same folder in plain form passes, which shows that the spelling was refused and not the
  // contents.
  EXPECT_TRUE(ValidateGamePath((tmp_ / "work" / "game").string()).IsValid);
}

// A path the system cannot take (a link that loops, a name past the
// system's limit) is neither absent nor there: the read failed, and the
// validation says so rather than count the file as present.
TEST_F(DetectTest, UnreadablePathsAreErrorsNotPresentFiles) {
  fs::path dir = makeGame(tmp_ / "game", {"present.txt"});
  // The target is relative to the link's own folder, so the link points at itself and following it
  // fails with a system error instead of "not found".
  fs::create_symlink("loop", dir / "loop");
  const std::string tooLong(300, 'x');

  // With no names to look for, the answer is true.
  EXPECT_TRUE(allExist(dir.string(), {}));
  EXPECT_TRUE(allExist(dir.string(), {"PRESENT.TXT"}));
  // PRESENT.TXT is known to be found from the check above, so the false can only come from the
  // second name.
  EXPECT_FALSE(allExist(dir.string(), {"PRESENT.TXT", "loop"}));
  EXPECT_FALSE(allExist(dir.string(), {"PRESENT.TXT", tooLong}));
  EXPECT_FALSE(allExist(dir.string(), {"present.txt", "absent.txt"}));

  // A game folder that is a loop of links.
  const ValidationResult r = ValidateGamePath((dir / "loop").string());
  EXPECT_FALSE(r.IsValid);
  EXPECT_EQ(r.ClientType, "");
  // The text after the last colon is the system's own wording for a link loop, so this expectation
  // is tied to the platform's C library.
  EXPECT_EQ(r.Error, "경로를 확인할 수 없습니다: " + (dir / "loop").string() + ": Too many levels of symbolic links");
  // Below a file, a name is absent too.
  EXPECT_FALSE(allExist(dir.string(), {"present.txt/inner"}));
}

TEST_F(DetectTest, CandidatesInOrder) {
  // 'C' becomes <tmp>/drives/C:, an ordinary folder name on Linux.
  auto drive = [&](char letter) { return tmp_ / "drives" / (std::string(1, letter) + ":"); };
  const std::vector<std::string> names = {"WoW",
                                          "WoW243",
                                          "WOW243",
                                          "WoW_TBC",
                                          "Games/WoW",
                                          "Games/WoW243",
                                          "Program Files/World of Warcraft",
                                          "Program Files (x86)/World of Warcraft"};
  std::vector<std::string> expected = {"/opt/games/wow/launcher", "/opt/games/wow"};
  for (char letter : {'C', 'D', 'E', 'F'}) {
    for (const auto& n : names) expected.push_back((drive(letter) / n).string());
  }
  // None of the drive folders exist yet, so candidates are listed whether or not they are there,
  // and a missing one keeps the spelling of the table.
  EXPECT_EQ(texts(buildCandidates("/opt/games/wow/launcher", drive)), expected);

  struct ParentCase {
    const char* exeDir;
    const char* parent;
  } parents[] = {{"/", "/"}, {"/wow", "/"}, {".", "."}, {"/a/b/", "/a"}, {"/게임 폴더/런처", "/게임 폴더"}};
  // The root and "." count as their own parent, and a final slash is ignored: "/a/b/" gives "/a",
  // where a bare parent_path() would give "/a/b".
  for (const auto& c : parents) {
    auto got = texts(buildCandidates(c.exeDir, drive));
    // Two folders from the executable plus 4 drives times 8 names make 34. It is an ASSERT because
    // the lines below index into the list.
    ASSERT_EQ(got.size(), 34u);
    EXPECT_EQ(got[0], c.exeDir);
    EXPECT_EQ(got[1], c.parent) << c.exeDir;
  }

  // On disk the drive's folders are found ignoring case, so both spellings
  // name the same folder, which is then tried twice.
  fs::create_directories(drive('D') / "wow243");
  auto got = texts(buildCandidates("/x", drive));
  // Skips the 2 executable folders and the 8 names of drive C; offset 1 is then "WoW243" on D, and
  // the next entry is "WOW243".
  EXPECT_EQ(got[2 + 8 + 1], (drive('D') / "wow243").string());
  EXPECT_EQ(got[2 + 8 + 2], (drive('D') / "wow243").string());
}

TEST_F(DetectTest, DetectFindsTheFirstValidCandidate) {
  auto drive = [&](char letter) { return tmp_ / "drives" / (std::string(1, letter) + ":"); };
  fs::path game = makeGame(tmp_ / "My Game", kTbcFiles);
  fs::create_directories(game / "Launcher");
  fs::path elsewhere = makeGame(tmp_ / "elsewhere", {});

  EXPECT_EQ(qv::utf8Of(DetectGamePath(game.string(), drive)), game.string());
  // Launcher holds no game itself, so the match comes from the second candidate, its parent.
  EXPECT_EQ(qv::utf8Of(DetectGamePath((game / "Launcher").string(), drive)), game.string());
  // Neither this empty folder nor its parent is a game and no drive folder exists yet, so the
  // result is an empty path. "My Game" lies right beside it, but siblings are not searched.
  EXPECT_EQ(qv::utf8Of(DetectGamePath(elsewhere.string(), drive)), "");

  // A Classic install under the default folder of drive E, found in its on-disk spelling.
  fs::path onE = makeGame(drive('E') / "games" / "WOW243", kClassicFiles);
  // Reached through the candidate "Games/WoW243", yet returned as "games/WOW243", the way the disk
  // spells it.
  EXPECT_EQ(qv::utf8Of(DetectGamePath(elsewhere.string(), drive)), onE.string());
  // The executable's own folder still comes first.
  EXPECT_EQ(qv::utf8Of(DetectGamePath(game.string(), drive)), game.string());
}

}  // namespace
