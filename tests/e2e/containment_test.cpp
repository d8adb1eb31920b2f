// Game folders that are no folder, and folders with links leading out, through
// the real quorvane-web: nothing outside the game folder is fetched, written,
// moved or deleted, and the answers say why.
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
// link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      out[rel] = "file " + readFile(it->path());
    }
  }
  return out;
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
  for (int i = 0; i < 100 && !fs::exists(bin_ / "opened.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
  // A cache that is a link is removed as a link: an empty folder takes its place.
  EXPECT_EQ(call("ClearCache", {game.string(), "tbc"}), json({{"result", nullptr}}));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game / "Cache")));
  EXPECT_TRUE(fs::is_empty(game / "Cache"));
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
  const std::string foreign = (game / "Data" / "foreign.MPQ").string();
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
  EXPECT_EQ(quarantinedLinks, (std::vector<std::string>{"Data", "Interface", "WTF", "_classic_"}));

  for (const auto& r : fake_->requests()) EXPECT_NE(r.path, "/files/x");
  EXPECT_EQ(snapshot(world_ / "outside"), outside);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(game / "launched.txt"));
  EXPECT_EQ(web_.stop(), 0);
}

}  // namespace
