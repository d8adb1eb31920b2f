#include "launcher/containment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>

#include "core/path_text.hpp"
#include "launcher/addons.hpp"
#include "launcher/repair.hpp"
#include "launcher/wtf_config.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_files.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::Reply;
using qv::testing::readFile;
using qv::testing::TempDir;
using qv::testing::writeFile;

// Every entry below root, folders included, as sorted relative paths.
std::vector<std::string> entriesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CheckGameDir, OnlyAbsoluteNormalFoldersPass) {
  const struct {
    std::string folder;
    bool ok;
    std::string shown = "";  // how the refusal names it, when not as given
  } cases[] = {
      {"", false},          {".", false},         {"game", false},      {"./game", false},
      {"../game", false},   {"/a/../b", false},   {"/a/./b", false},    {"/a//b", false},
      {"/a/b/..", false},   {"//a", false},       {"/", true},          {"/a", true},
      {"/a/b/", true},      {"/게임 폴더/WoW", true}, {"/a/..b/c.", true},
      // A NUL would end the path at the system call: "/a" would be acted on.
      {std::string("/a\0/x", 5), false, "/a\\x00/x"},
      {std::string("/a/\0", 4), false, "/a/\\x00"},
      {"/a\nb", false, "/a\\nb"},
      {"/a\r/b\t", false, "/a\\r/b\\t"},
      {"/a\x1b[1m\x7f", false, "/a\\x1B[1m\\x7F"},
      {"game\x01", false, "game\\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const Error err = checkGameDir(c.folder);
    EXPECT_EQ(!err, c.ok);
    if (err) {
      EXPECT_EQ(err.message(), "비정상 경로 감지: " + (c.shown.empty() ? c.folder : c.shown));
    }
  }
}

// A folder the system cannot take is refused before the disk is asked, and
// the refusal carries only its start.
TEST(CheckGameDir, FoldersPastTheSystemsLimitsAreRefused) {
  std::string deep = "/";
  for (int i = 0; i < 3000; ++i) deep += "a/";
  const struct {
    const char* name;
    std::string folder;
    bool ok;
  } cases[] = {
      {"a name of 255 bytes", "/" + std::string(255, 'n'), true},
      {"a name of 256 bytes", "/" + std::string(256, 'n'), false},
      {"4 095 bytes", "/" + std::string(254, 'a') + [] { std::string s; for (int i = 0; i < 15; ++i) s += "/" + std::string(255, 'b'); return s; }(), true},
      {"4 096 bytes", "/" + std::string(255, 'a') + [] { std::string s; for (int i = 0; i < 15; ++i) s += "/" + std::string(255, 'b'); return s; }(), false},
      {"3 000 names", deep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error err = checkGameDir(c.folder);
    EXPECT_EQ(!err, c.ok) << c.folder.size();
    if (err) {
      EXPECT_EQ(err.message().rfind("경로가 너무 깁니다: " + c.folder.substr(0, 200), 0), 0u);
      EXPECT_LT(err.message().size(), 300u);
    }
  }
}

// A game folder with one link that leads out of it and one that stays inside.
class LinkedGameDir : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_ / "Data");
    fs::create_directories(outside_ / "elsewhere");
    fs::create_directory_symlink(outside_ / "elsewhere", game_ / "Interface");
    fs::create_directory_symlink(game_ / "Data", game_ / "Alias");
    fs::create_symlink(outside_ / "elsewhere" / "note.txt", game_ / "note-link");
  }
  TempDir root_;
  fs::path game_ = root_ / "game";
  fs::path outside_ = root_ / "outside";
};

TEST_F(LinkedGameDir, TargetsAreJudgedAfterFollowingLinks) {
  const struct {
    fs::path path;
    bool inside;
  } cases[] = {
      {game_ / "Data/x.mpq", true},
      {game_ / "New/Folder/x.mpq", true},           // not there yet
      {game_ / "Alias/x.mpq", true},                // link that stays inside
      {game_ / "note-link", true},                  // the link itself is what gets moved or replaced
      {game_ / "Interface/AddOns/x.lua", false},    // through a link out
      {game_ / "Alias/../../outside/x", false},
      {game_ / "Interface/../x", false},            // ".." after the link is taken from where it leads
      {game_, false},
      {game_ / "Data/..", false},
      {game_ / std::string("Data\0/../../outside/x", 21), false},  // the system call would see "Data"
      {game_ / "Data/x\ny.mpq", false},
      {root_ / "game2/x", false},                   // a sibling whose name begins alike
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(isInsideGameDir(game_, c.path), c.inside);
  }
  // A link that leads nowhere cannot be shown to stay inside: what would be
  // made below it is refused; the link itself can still be moved.
  fs::create_directory_symlink(outside_ / "not-yet", game_ / "Dangling");
  EXPECT_FALSE(isInsideGameDir(game_, game_ / "Dangling/x.mpq"));
  EXPECT_FALSE(isInsideGameDir(game_, game_ / "Dangling/New/x.mpq"));
  EXPECT_TRUE(isInsideGameDir(game_, game_ / "Dangling"));
  // What is written through, or emptied, counts where its link leads.
  const struct {
    fs::path path;
    bool inside;
  } through[] = {
      {game_ / "Data", true},        {game_ / "Data/x.mpq", true}, {game_ / "Alias", true},
      {game_ / "note-link", false},  {game_ / "Interface", false}, {game_ / "Dangling", false},
  };
  for (const auto& c : through) {
    SCOPED_TRACE("through " + c.path.string());
    EXPECT_EQ(leadsInsideGameDir(game_, c.path), c.inside);
  }
  // The game folder may itself be reached through a link.
  fs::create_directory_symlink(game_, root_ / "game-link");
  EXPECT_TRUE(isInsideGameDir(root_ / "game-link", game_ / "Data/x.mpq"));
  EXPECT_FALSE(isInsideGameDir(root_ / "game-link", root_ / "game-link/Interface/x"));
}

TEST_F(LinkedGameDir, NothingIsWrittenMovedOrDeletedThroughALinkOut) {
  FakeServer server;
  server.on("/x", Reply::bytes("evil"));
  api::FileEntry entry;
  entry.FilePath = "Interface/AddOns/x.lua";
  entry.DownloadURL = server.url("/x");
  writeFile(outside_ / "elsewhere/victim.txt", "mine");
  writeFile(outside_ / "elsewhere/Config.wtf", "SET realmlist \"mine\"");
  fs::create_directories(game_ / "WTF");
  fs::create_symlink(outside_ / "elsewhere/Config.wtf", game_ / "WTF/Config.wtf");
  const auto before = entriesBelow(outside_);

  const Error sync = syncAddons({}, HttpClient{std::chrono::seconds(5)}, game_, {entry}, {});
  EXPECT_EQ(sync.message(), "비정상 경로 감지: Interface/AddOns/x.lua");

  const FileProblem foreign{(game_ / "Interface/victim.txt").string(), {}, StatusUnauthorized};
  // A folder written with a final "/" is the same folder.
  writeFile(game_ / "Data/cheat.dll", "cheat");
  const FileProblem inside{(game_ / "Data/cheat.dll").string(), {}, StatusUnauthorized};
  ASSERT_FALSE(quarantineFile(inside.LocalPath, game_.string() + "/", game_ / "_quarantine/t"));
  EXPECT_EQ(readFile(game_ / "_quarantine/t/Data/cheat.dll"), "cheat");
  const Error repair = repairFiles({}, HttpClient{std::chrono::seconds(5)}, game_, {foreign}, {});
  EXPECT_EQ(repair.message(), "파일 격리 실패 " + utf8Of(foreign.LocalPath) + ": 비정상 경로 감지: " + utf8Of(foreign.LocalPath));

  // A quarantine folder leading out, or nowhere, stops the run before it
  // moves or deletes anything.
  writeFile(game_ / "cheat.dll", "cheat");
  const FileProblem cheat{(game_ / "cheat.dll").string(), {}, StatusUnauthorized};
  for (const fs::path& to : {outside_ / "elsewhere", outside_ / "elsewhere" / "not-yet"}) {
    SCOPED_TRACE("quarantine leading to " + to.string());
    fs::remove_all(game_ / "_quarantine");
    fs::create_directory_symlink(to, game_ / "_quarantine");
    EXPECT_EQ(repairFiles({}, HttpClient{std::chrono::seconds(5)}, game_, {cheat}, {}).message(),
              "비정상 경로 감지: " + (game_ / "_quarantine").string());
    EXPECT_EQ(readFile(game_ / "cheat.dll"), "cheat");
  }

  const Error realm = SetRealmlist(game_.string(), "127.0.0.1");
  EXPECT_EQ(realm.message(), "비정상 경로 감지: " + (game_ / "WTF/Config.wtf").string());

  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(entriesBelow(outside_), before);
  EXPECT_EQ(readFile(outside_ / "elsewhere/victim.txt"), "mine");
  EXPECT_EQ(readFile(outside_ / "elsewhere/Config.wtf"), "SET realmlist \"mine\"");
}

// An empty or relative folder would be taken from the working folder: every
// entry is refused, and nothing appears there or beside it.
TEST(ContainedRoutines, FolderThatIsNoFolderRefusesEveryEntry) {
  TempDir root;
  const fs::path work = root / "work";
  fs::create_directories(work / "game/Data");
  writeFile(work / "game/cheat.dll", "cheat");
  writeFile(root / "x", "parent's own");
  const fs::path old = fs::current_path();
  fs::current_path(work);

  FakeServer server;
  server.on("/x", Reply::bytes("evil"));
  api::FileEntry climbing;
  climbing.FilePath = "../x";
  climbing.DownloadURL = server.url("/x");
  api::FileEntry plain = climbing;
  plain.FilePath = "Data/new.mpq";
  const auto before = entriesBelow(root.path());

  for (const std::string folder : {"", ".", "game", "./game", "game/../game", "../work/game"}) {
    SCOPED_TRACE("folder '" + folder + "'");
    const HttpClient client{std::chrono::seconds(5)};
    for (const api::FileEntry& e : {climbing, plain}) {
      EXPECT_EQ(syncAddons({}, client, folder, {e}, {}).message(), "비정상 경로 감지: " + e.FilePath);
      EXPECT_EQ(downloadFile({}, client, folder, {}, e).message(), "비정상 경로 감지: " + e.FilePath);
    }
    const std::string cheat = (fs::path(folder) / "cheat.dll").string();
    const FileProblem foreign{cheat, {}, StatusUnauthorized};
    EXPECT_EQ(repairFiles({}, client, folder, {foreign}, {}).message(),
              "파일 격리 실패 " + cheat + ": 비정상 경로 감지: " + cheat);
    EXPECT_EQ(quarantineFile(cheat, folder, "q").message(), "비정상 경로 감지: " + cheat);
    const FileProblem missing{(fs::path(folder) / "Data/new.mpq").string(), plain, StatusMissing};
    EXPECT_EQ(repairFiles({}, client, folder, {missing}, {}).message(),
              "파일 다운로드 실패 Data/new.mpq: 비정상 경로 감지: Data/new.mpq");
    EXPECT_EQ(SetRealmlist(folder, "127.0.0.1").message(), "비정상 경로 감지: " + folder);
  }
  fs::current_path(old);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(entriesBelow(root.path()), before);
  EXPECT_EQ(readFile(root / "x"), "parent's own");
}

// A game folder that is not there is never made by what writes into it.
TEST(ContainedRoutines, GameFolderThatIsNotThereIsNeverCreated) {
  TempDir root;
  const fs::path missing = root / "nowhere" / "a";
  writeFile(root / "file", "a file");
  FakeServer server;
  server.on("/x", Reply::bytes("evil"));
  api::FileEntry addon;
  addon.FilePath = "Interface/AddOns/x.lua";
  addon.DownloadURL = server.url("/x");
  api::FileEntry data = addon;
  data.FilePath = "Data/new.mpq";
  const HttpClient client{std::chrono::seconds(5)};

  const struct {
    fs::path folder;
    std::string why;
  } cases[] = {
      {missing, "경로가 존재하지 않습니다: " + missing.string()},
      {root / "file", "게임 폴더가 아닙니다: " + (root / "file").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(requireGameDir(c.folder.string()).message(), c.why);
    EXPECT_EQ(syncAddons({}, client, c.folder, {addon}, {}).message(), c.why);
    const FileProblem foreign{(c.folder / "cheat.dll").string(), {}, StatusUnauthorized};
    const FileProblem absent{(c.folder / "Data/new.mpq").string(), data, StatusMissing};
    EXPECT_EQ(repairFiles({}, client, c.folder, {foreign, absent}, {}).message(),
              "파일 다운로드 실패 Data/new.mpq: " + c.why);
  }
  EXPECT_FALSE(requireGameDir(root.path().string()));
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  EXPECT_EQ(readFile(root / "file"), "a file");
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace qv::launcher
