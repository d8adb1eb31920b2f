// Game folders that are no folder, and folders with links leading out, through
// the real quorvane-web: nothing outside the game folder is fetched, written,
// moved or deleted, and the answers say why.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "config/constants.hpp"
#include "e2e/event_stream.hpp"
#include "e2e/launcher_process.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_files.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using qv::fakes::FakeServer;
using qv::fakes::Reply;
using qv::test::EventStream;
using qv::test::LauncherProcess;
using qv::testing::readFile;
using qv::testing::sha256Hex;
using qv::testing::writeFile;
using qv::testing::writeScript;

namespace {

constexpr const char* kIntegrity = "/ashveil/api/file_integrity.php";
constexpr const char* kAddons = "/ashveil/api/addon_manifest.php";

using qv::test::buildPort;


// Every entry below root, links not followed: its kind and its content or
// link target. The folder `skip` is left out (FIFOs are never read).
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else if (it->is_regular_file()) {
      out[rel] = "file " + readFile(it->path());
    } else {
      out[rel] = "special";
    }
  }
  return out;
}

void makeFifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

class Containment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (buildPort() == 0) GTEST_SKIP() << "the build's server address is not on loopback";
    fake_ = std::make_unique<FakeServer>(buildPort());
    fake_->on("/files/x", Reply::bytes("evil"));
    bin_ = web_.dir() / "bin";
    world_ = web_.dir() / "world";
    work_ = world_ / "work";
    // Stand-in for the desktop opener: records what it was asked to open.
    writeScript(bin_ / "xdg-open", "printf '%s\\n' \"$*\" >> \"" + (bin_ / "opened.txt").string() + "\"\n");
    // A valid client in the launcher's working folder, so that a relative
    // folder would find one.
    makeClient(work_ / "game");
    writeFile(work_ / "game" / "Cache" / "keep.wdb", "cache");
    writeFile(world_ / "x", "beside the working folder");
    writeFile(world_ / "outside" / "data" / "foreign.MPQ", "someone's file");
    writeFile(world_ / "outside" / "cache" / "keep.wdb", "someone's cache");
    writeFile(world_ / "outside" / "wtf" / "Config.wtf", "SET realmlist \"mine\"");
    fs::create_directories(world_ / "outside" / "interface");
  }

  void makeClient(const fs::path& dir) {
    writeScript(dir / "WoW.exe", "touch \"" + (dir / "launched.txt").string() + "\"\n");
    writeFile(dir / "Data" / "common.MPQ", "common");
    writeFile(dir / "Data" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
  }

  // Starts the launcher with work_ as its working folder.
  void startWeb() {
    const fs::path old = fs::current_path();
    fs::current_path(work_);
    std::string path = bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const int port = web_.startWeb({"PATH=" + path});
    fs::current_path(old);
    ASSERT_GT(port, 0) << web_.output();
  }

  // Manifests that would write outside through "../x" if they were followed.
  void serveManifests(const json& files) {
    const json body = {{"success", true}, {"files", files}};
    fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::json(body.dump()));
    fake_->on(std::string(kAddons) + "?action=get_file_list&client_type=tbc", Reply::json(body.dump()));
  }
  json entry(const std::string& path) {
    return {{"file_path", path}, {"file_hash", sha256Hex("evil")}, {"file_size", 4}, {"download_url", fake_->url("/files/x")}};
  }

  json call(const std::string& op, const json& args) {
    auto [status, body] = web_.call(op, args.dump());
    EXPECT_EQ(status, 200) << op << " " << body.dump();
    return body;
  }

  LauncherProcess web_{"quorvane-web", "contain"};
  std::unique_ptr<FakeServer> fake_;
  fs::path bin_, world_, work_;
};

TEST_F(Containment, FolderThatIsNoFolderIsRefusedByEveryOperation) {
  serveManifests({entry("../x"), entry("Data/new.MPQ")});
  startWeb();
  EventStream events(web_.port(), web_.key());
  const auto before = snapshot(world_);

  const std::string dotted = (work_ / "game" / ".." / "game").string();
  for (const std::string& folder : std::vector<std::string>{"", ".", "game", "./game/", "game/../game", dotted}) {
    SCOPED_TRACE("folder '" + folder + "'");
    const json refused = {{"error", "비정상 경로 감지: " + folder}};
    EXPECT_EQ(call("RepairFiles", {folder, "tbc"}), refused);
    EXPECT_EQ(call("SyncAddons", {folder, "tbc"}), refused);
    EXPECT_EQ(call("ClearCache", {folder, "tbc"}), refused);
    EXPECT_EQ(call("ClearCache", {folder, "classic"}), refused);
    EXPECT_EQ(call("LaunchGame", {folder}), refused);  // "" has no saved folder to fall back on
    EXPECT_EQ(call("OpenFolder", {folder}), json({{"result", nullptr}}));

    const std::size_t errorsBefore = events.named("verify:error").size();
    EXPECT_EQ(call("VerifyFiles", {folder, "tbc"}),
              json({{"result", {{"total_files", 0}, {"problems", nullptr}, {"needs_repair", false}}}}));
    events.waitFor("verify:error", errorsBefore + 1);
    const auto errors = events.named("verify:error");
    ASSERT_EQ(errors.size(), errorsBefore + 1);
    EXPECT_EQ(errors.back().data, "비정상 경로 감지: " + folder);

    const std::string why = folder.empty() ? "게임 경로가 비어있습니다" : "비정상 경로 감지: " + folder;
    EXPECT_EQ(call("ValidateGamePath", {folder}),
              json({{"result", {{"is_valid", false}, {"client_type", ""}, {"missing_files", nullptr}, {"error", why}}}}));
  }
  EXPECT_TRUE(events.named("verify:start").empty());
  EXPECT_EQ(fake_->requestCount(), 0u);
  // Only the folder written with ".." is a folder to show, cleaned.
  // The opener's shell creates its file before it writes the line: wait for the line.
  for (int i = 0; i < 100 && readFile(bin_ / "opened.txt").find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(readFile(bin_ / "opened.txt"), (work_ / "game").string() + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a started client would have touched its file by now
  EXPECT_EQ(snapshot(world_), before);
  EXPECT_EQ(web_.stop(), 0);
}

// A real game folder whose Data, Interface, WTF and Cache are links to
// folders outside it: reading goes on, nothing is written there.
TEST_F(Containment, LinksLeadingOutOfTheFolderAreNeverWrittenThrough) {
  const fs::path game = world_ / "linked game";
  writeScript(game / "WoW.exe", "touch \"" + (game / "launched.txt").string() + "\"\n");
  fs::create_directory_symlink(world_ / "outside" / "data", game / "Data");
  fs::create_directory_symlink(world_ / "outside" / "interface", game / "Interface");
  fs::create_directory_symlink(world_ / "outside" / "wtf", game / "WTF");
  fs::create_directory_symlink(world_ / "outside" / "cache", game / "Cache");
  fs::create_directory_symlink(world_ / "outside", game / "_classic_");
  // The client's data kept outside makes it a game folder that can be repaired.
  writeFile(world_ / "outside" / "data" / "common.MPQ", "common");
  writeFile(world_ / "outside" / "data" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
  // Only the client itself is listed: every link and the outside file are foreign.
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc",
            Reply::json(json({{"success", true}, {"files", {{{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}}}}})
                            .dump()));
  fake_->on(std::string(kAddons) + "?action=get_file_list&client_type=tbc",
            Reply::json(json({{"success", true}, {"files", {entry("Interface/AddOns/Ash/Ash.lua")}}}).dump()));
  startWeb();
  const auto outside = snapshot(world_ / "outside");

  EXPECT_EQ(call("SyncAddons", {game.string(), "tbc"}),
            json({{"error", "비정상 경로 감지: Interface/AddOns/Ash/Ash.lua"}}));
  // A cache that leads out is neither emptied nor swapped for a folder.
  EXPECT_EQ(call("ClearCache", {game.string(), "tbc"}),
            json({{"error", "비정상 경로 감지: " + (game / "Cache").string()}}));
  EXPECT_TRUE(fs::is_symlink(game / "Cache"));
  EXPECT_EQ(call("ClearCache", {game.string(), "classic"}),
            json({{"error", "비정상 경로 감지: " + (game / "_classic_" / "cache").string()}}));
  EXPECT_EQ(call("LaunchGame", {game.string()}),
            json({{"error", "비정상 경로 감지: " + (game / "WTF" / "Config.wtf").string()}}));
  EXPECT_EQ(call("OpenFolder", {game.string()}), json({{"result", nullptr}}));
  EXPECT_EQ(call("VerifyFiles", {game.string(), "tbc"})["result"]["total_files"], 1);

  // The links themselves are foreign entries of the folder: they, not what
  // they lead to, go to the quarantine. The file the scan found through the
  // Data link would then go through that moved link, out: refused.
  const fs::path quarantine = game / "_quarantine";
  const std::string foreign = (game / "Data" / "common.MPQ").string();
  json repair = call("RepairFiles", {game.string(), "tbc"});
  ASSERT_TRUE(repair.contains("error")) << repair.dump();
  EXPECT_EQ(repair["error"].get<std::string>().rfind("파일 격리 실패 " + foreign + ": 비정상 경로 감지: " +
                                                         quarantine.string() + "/", 0),
            0u)
      << repair.dump();
  std::vector<std::string> quarantinedLinks;
  for (auto it = fs::recursive_directory_iterator(quarantine); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) quarantinedLinks.push_back(it->path().filename().string());
  }
  std::sort(quarantinedLinks.begin(), quarantinedLinks.end());
  EXPECT_EQ(quarantinedLinks, (std::vector<std::string>{"Cache", "Data", "Interface", "WTF", "_classic_"}));

  for (const auto& r : fake_->requests()) EXPECT_NE(r.path, "/files/x");
  EXPECT_EQ(snapshot(world_ / "outside"), outside);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(game / "launched.txt"));
  EXPECT_EQ(web_.stop(), 0);
}

// Every operation that writes into the game folder, against a folder that is
// not there, a link out at each place it writes, and a FIFO where it expects
// a file: the answer says why, nothing outside the game folders changes, no
// call hangs and no client starts.
TEST_F(Containment, WritingOperationsOnHostileLayouts) {
  const fs::path games = world_ / "games";
  const fs::path outside = world_ / "outside";
  const auto tbc = [&](const std::string& name) {
    const fs::path dir = games / name;
    makeClient(dir);
    return dir;
  };
  const auto classic = [&](const std::string& name) {
    const fs::path dir = games / name;
    writeScript(dir / "Proxy" / "HermesProxy.exe", "touch \"" + (dir / "launched.txt").string() + "\"\n");
    writeScript(dir / "Proxy" / "Launcher" / "Arctium WoW Launcher.exe", "touch \"" + (dir / "launched.txt").string() + "\"\n");
    writeFile(dir / "_classic_" / "Utils" / "LOCALES" / "KO.PAK", "ko");
    writeFile(dir / "data" / "data" / "data.000", "data");
    return dir;
  };
  const auto link = [](const fs::path& to, const fs::path& at) {
    fs::create_directories(at.parent_path());
    if (fs::is_directory(to)) {
      fs::create_directory_symlink(to, at);
    } else {
      fs::create_symlink(to, at);
    }
  };
  fake_->on("/files/common", Reply::bytes("common"));
  const json manifest = {
      {{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
      {{"file_path", "Data/common.MPQ"}, {"file_hash", sha256Hex("common")}, {"file_size", 6},
       {"download_url", fake_->url("/files/common")}},
      {{"file_path", "Data/koKR/expansion-locale-koKR.MPQ"}, {"file_hash", ""}, {"file_size", 0}},
      entry("Data/new.MPQ"),
  };
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc",
            Reply::json(json({{"success", true}, {"files", manifest}}).dump()));
  fake_->on(std::string(kAddons) + "?action=get_file_list&client_type=tbc",
            Reply::json(json({{"success", true}, {"files", {entry("Interface/AddOns/Ash/Ash.lua")}}}).dump()));
  // A game's Data kept elsewhere: a valid client, but downloads would land there.
  writeFile(outside / "datadisk" / "common.MPQ", "common");
  writeFile(outside / "datadisk" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
  fs::create_directories(outside / "quarantine");
  // Somebody's home folder: no client in it.
  const fs::path home = world_ / "home";
  writeFile(home / "notes.txt", "my notes");
  writeFile(home / "docs" / "letter.txt", "a letter");
  const fs::path missing = world_ / "missing" / "a" / "b";

  const auto error = [](const std::string& text) { return json({{"error", text}}); };
  const json done = {{"result", nullptr}};
  const auto outsidePath = [&](const fs::path& p) { return error("비정상 경로 감지: " + p.string()); };
  struct Case {
    std::string name, op;
    json args, answer;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string name, std::string op, json args, json answer) {
    cases.push_back({std::move(name), std::move(op), std::move(args), std::move(answer)});
  };

  add("launch: missing folder", "LaunchGame", {missing.string()}, error("경로가 존재하지 않습니다: " + missing.string()));
  fs::path g = tbc("launch-wtf-link");
  link(outside / "wtf", g / "WTF");
  add("launch: WTF link out", "LaunchGame", {g.string()}, outsidePath(g / "WTF" / "Config.wtf"));
  g = tbc("launch-config-link");
  link(outside / "wtf" / "Config.wtf", g / "WTF" / "Config.wtf");
  add("launch: Config.wtf link out", "LaunchGame", {g.string()}, outsidePath(g / "WTF" / "Config.wtf"));
  g = tbc("launch-config-fifo");
  makeFifo(g / "WTF" / "Config.wtf");
  add("launch: Config.wtf FIFO", "LaunchGame", {g.string()},
      error("설정 파일이 일반 파일이 아닙니다: " + (g / "WTF" / "Config.wtf").string()));
  g = classic("launch-classic-wtf-link");
  link(outside / "wtf", g / "_classic_" / "WTF");
  add("launch: classic WTF link out", "LaunchGame", {g.string()}, outsidePath(g / "_classic_" / "WTF" / "Config.wtf"));

  add("repair: missing folder", "RepairFiles", {missing.string(), "tbc"},
      error("경로가 존재하지 않습니다: " + missing.string()));
  add("repair: no game folder", "RepairFiles", {home.string(), "tbc"}, error("게임 폴더가 아닙니다: " + home.string()));
  g = games / "repair-data-link";
  writeScript(g / "WoW.exe", "exit 0\n");
  link(outside / "datadisk", g / "Data");
  // The link is a foreign entry at the top: it goes to the quarantine first,
  // before any download, and the file then lands in a Data folder of its own.
  add("repair: Data link out", "RepairFiles", {g.string(), "tbc"}, done);
  g = tbc("repair-quarantine-link");
  writeFile(g / "cheat.dll", "cheat");
  link(outside / "quarantine", g / "_quarantine");
  add("repair: _quarantine link out", "RepairFiles", {g.string(), "tbc"}, outsidePath(g / "_quarantine"));
  const fs::path fifoGame = tbc("repair-fifos");
  fs::remove(fifoGame / "Data" / "common.MPQ");
  makeFifo(fifoGame / "Data" / "common.MPQ");       // a listed file
  makeFifo(fifoGame / "Data" / "new.MPQ.tmp");      // a download's temporary file
  makeFifo(fifoGame / "pipe");                      // a foreign file
  add("repair: FIFOs for files", "RepairFiles", {fifoGame.string(), "tbc"}, done);

  add("addons: missing folder", "SyncAddons", {missing.string(), "tbc"},
      error("경로가 존재하지 않습니다: " + missing.string()));
  g = tbc("addons-interface-link");
  link(outside / "interface", g / "Interface");
  add("addons: Interface link out", "SyncAddons", {g.string(), "tbc"},
      error("비정상 경로 감지: Interface/AddOns/Ash/Ash.lua"));
  const fs::path addonFifo = tbc("addons-fifo") / "Interface" / "AddOns" / "Ash" / "Ash.lua";
  makeFifo(addonFifo);
  add("addons: FIFO for the addon", "SyncAddons", {(games / "addons-fifo").string(), "tbc"}, done);

  add("cache: missing folder", "ClearCache", {missing.string(), "tbc"},
      error("캐시 폴더가 없습니다: " + (missing / "Cache").string()));
  g = tbc("cache-link");
  link(outside / "cache", g / "Cache");
  add("cache: Cache link out", "ClearCache", {g.string(), "tbc"}, outsidePath(g / "Cache"));
  g = classic("cache-classic-link");
  link(outside / "cache", g / "_classic_" / "Cache");
  add("cache: classic Cache link out", "ClearCache", {g.string(), "classic"}, outsidePath(g / "_classic_" / "Cache"));
  g = tbc("cache-fifo");
  makeFifo(g / "Cache");
  add("cache: FIFO for the cache", "ClearCache", {g.string(), "tbc"}, done);

  // The settings file a FIFO: no saved folder to fall back on, and no hang.
  makeFifo(web_.dir() / "Logs" / "settings.json");
  add("launch: no folder, settings a FIFO", "LaunchGame", {""}, error("비정상 경로 감지: "));

  startWeb();
  const auto before = snapshot(world_, games);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.op, c.args), c.answer);
    EXPECT_EQ(snapshot(world_, games), before);
  }
  EXPECT_EQ(call("LoadSettings", json::array())["result"]["game_path"], "");
  EXPECT_FALSE(fs::exists(world_ / "missing"));

  // What a FIFO stood for is in place, and the FIFOs went to the quarantine.
  EXPECT_EQ(readFile(fifoGame / "Data" / "common.MPQ"), "common");
  EXPECT_EQ(readFile(fifoGame / "Data" / "new.MPQ"), "evil");
  EXPECT_FALSE(fs::exists(fifoGame / "Data" / "new.MPQ.tmp"));
  EXPECT_FALSE(fs::exists(fifoGame / "pipe"));
  std::vector<std::string> quarantined;
  for (auto it = fs::recursive_directory_iterator(fifoGame / "_quarantine"); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_fifo()) quarantined.push_back(it->path().filename().string());
  }
  std::sort(quarantined.begin(), quarantined.end());
  EXPECT_EQ(quarantined, (std::vector<std::string>{"common.MPQ", "pipe"}));
  EXPECT_EQ(readFile(addonFifo), "evil");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(games / "cache-fifo" / "Cache")));
  EXPECT_EQ(readFile(games / "repair-quarantine-link" / "cheat.dll"), "cheat");

  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a started client would have touched its file by now
  for (const auto& e : fs::directory_iterator(games)) EXPECT_FALSE(fs::exists(e.path() / "launched.txt")) << e.path();
  EXPECT_EQ(web_.stop(), 0);
}

}  // namespace
