// Arguments the page never sends, sent from outside to the real quorvane-web:
// control characters in folders, header texts and addresses, integers beyond
// int64, files and special files for OpenFolder, and texts that would forge
// or flood the log. Each answer is the operation's own refusal or fallback,
// and nothing outside is touched.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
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
using qv::test::buildPort;
using qv::test::EventStream;
using qv::test::LauncherProcess;
using qv::testing::lines;
using qv::testing::readFile;
using qv::testing::sha256Hex;
using qv::testing::writeFile;
using qv::testing::writeScript;

namespace {

constexpr const char* kAuth = "/ashveil/api/launcher_auth.php";
constexpr const char* kV2 = "/ashveil/api/launcher_v2.php";
constexpr const char* kIntegrity = "/ashveil/api/file_integrity.php";
constexpr const char* kAddons = "/ashveil/api/addon_manifest.php";

// Every entry below root, links not followed: its kind and content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "folder";
    } else if (fs::is_regular_file(st)) {
      out[rel] = "file " + readFile(it->path());
    } else {
      out[rel] = "special";
    }
  }
  return out;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (buildPort() == 0) GTEST_SKIP() << "the build's server address is not on loopback";
    fake_ = std::make_unique<FakeServer>(buildPort());
    bin_ = web_.dir() / "bin";
    world_ = web_.dir() / "world";
    game_ = world_ / "game";
    // Stand-in for the desktop opener: records what it was asked to open.
    writeScript(bin_ / "xdg-open", "printf '%s\\n' \"$*\" >> \"" + (bin_ / "opened.txt").string() + "\"\n");
    // A complete 2.4.3 client with a cache, a realm setting and an addon of
    // the player's, beside a file of someone else's.
    writeScript(game_ / "WoW.exe", "touch \"" + (world_ / "launched.txt").string() + "\"\n");
    writeFile(game_ / "Data" / "common.MPQ", "common");
    writeFile(game_ / "Data" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
    writeFile(game_ / "Cache" / "keep.wdb", "cache");
    writeFile(game_ / "_classic_" / "Cache" / "keep.wdb", "classic cache");
    writeFile(game_ / "WTF" / "Config.wtf", "SET realmlist \"mine\"\n");
    writeFile(game_ / "Interface" / "AddOns" / "Mine" / "Mine.lua", "mine");
    writeFile(world_ / "marker.txt", "someone's file");
  }

  void startWeb() {
    std::string path = bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ASSERT_GT(web_.startWeb({"PATH=" + path}), 0) << web_.output();
  }

  // Manifests under which every operation that got past its check would
  // fetch, write or quarantine something.
  void serveManifests() {
    fake_->on("/files/x", Reply::bytes("evil"));
    const json entry = {{"file_path", "Data/new.MPQ"}, {"file_hash", sha256Hex("evil")}, {"file_size", 4},
                        {"download_url", fake_->url("/files/x")}};
    const json addon = {{"file_path", "Interface/AddOns/Ash/Ash.lua"}, {"file_hash", sha256Hex("evil")},
                        {"file_size", 4}, {"download_url", fake_->url("/files/x")}};
    fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc",
              Reply::json(json({{"success", true}, {"files", {entry}}}).dump()));
    fake_->on(std::string(kAddons) + "?action=get_file_list&client_type=tbc",
              Reply::json(json({{"success", true}, {"files", {addon}}}).dump()));
  }

  json call(const std::string& op, const json& args) {
    auto [status, body] = web_.call(op, args.dump());
    EXPECT_EQ(status, 200) << op << " " << body.dump();
    return body;
  }

  std::vector<std::string> opened() { return lines(readFile(bin_ / "opened.txt")); }

  LauncherProcess web_{"quorvane-web", "hostile"};
  std::unique_ptr<FakeServer> fake_;
  fs::path bin_, world_, game_;
};

// A folder with a NUL was checked as written and acted on as cut at the NUL:
// ClearCache(game + "\0/x") emptied the game folder itself, and VerifyFiles
// walked into it for ever. Every path-taking operation now refuses a control
// character before it touches the disk or the server.
TEST_F(HostileInput, ControlCharactersInAFolderAreRefusedByEveryOperation) {
  serveManifests();
  startWeb();
  EventStream events(web_.port(), web_.key());
  const auto before = snapshot(world_);

  const struct {
    const char* name;
    std::string suffix;
    std::string shown;  // how the refusal names the suffix
  } cases[] = {
      {"NUL, then more path", std::string("\0/x", 3), "\\x00/x"},
      {"NUL at the end", std::string("\0", 1), "\\x00"},
      {"NUL, then steps up", std::string("\0/../..", 7), "\\x00/../.."},
      {"line feed and a forged log line", "\n2026/01/01 00:00:00 [ERROR] injected",
       "\\n2026/01/01 00:00:00 [ERROR] injected"},
      {"carriage return", "\r", "\\r"},
      {"tab", "\tx", "\\tx"},
      {"escape sequence", "\x1b[2J", "\\x1B[2J"},
      {"DEL", "\x7f", "\\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = game_.string() + c.suffix;
    const std::string refusal = "비정상 경로 감지: " + game_.string() + c.shown;
    const json refused = {{"error", refusal}};
    EXPECT_EQ(call("ValidateGamePath", {folder}),
              json({{"result", {{"is_valid", false}, {"client_type", ""}, {"missing_files", nullptr}, {"error", refusal}}}}));
    EXPECT_EQ(call("LaunchGame", {folder}), refused);
    EXPECT_EQ(call("RepairFiles", {folder, "tbc"}), refused);
    EXPECT_EQ(call("SyncAddons", {folder, "tbc"}), refused);
    EXPECT_EQ(call("ClearCache", {folder, "tbc"}), refused);
    EXPECT_EQ(call("ClearCache", {folder, "classic"}), refused);
    EXPECT_EQ(call("OpenFolder", {folder}), json({{"result", nullptr}}));

    const std::size_t errorsBefore = events.named("verify:error").size();
    EXPECT_EQ(call("VerifyFiles", {folder, "tbc"}),
              json({{"result", {{"total_files", 0}, {"problems", nullptr}, {"needs_repair", false}}}}));
    events.waitFor("verify:error", errorsBefore + 1);
    const auto errors = events.named("verify:error");
    ASSERT_EQ(errors.size(), errorsBefore + 1);
    EXPECT_EQ(errors.back().data, refusal);
  }

  // A saved folder is the same argument by another way in.
  const std::string saved = game_.string() + std::string("\0/x", 3);
  EXPECT_EQ(call("SaveSettings", json::array({json::object({{"game_path", saved}})})), json({{"result", nullptr}}));
  EXPECT_EQ(call("LaunchGame", {""}), json({{"error", "비정상 경로 감지: " + game_.string() + "\\x00/x"}}));

  EXPECT_TRUE(events.named("verify:start").empty());
  EXPECT_EQ(fake_->requestCount(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a started client or opener would have shown by now
  EXPECT_FALSE(fs::exists(bin_ / "opened.txt"));
  EXPECT_EQ(snapshot(world_), before);
  EXPECT_EQ(web_.stop(), 0);
}

// RestoreSession takes any token; a CR, LF or NUL in it once went out as
// header lines of its own. Such a token is never sent: every call that would
// carry it fails as a transport failure would, and the server sees nothing.
TEST_F(HostileInput, HeaderTextsNeverCarryLineBreaks) {
  fake_->on(std::string(kV2) + "?action=get_account_info", Reply::json(R"({"success":true,"points":5})"));
  fake_->on(std::string(kV2) + "?action=friends_list", Reply::json(R"({"success":true,"friends":[]})"));
  fake_->on(std::string(kAuth), Reply::json(R"({"success":true})"));
  fake_->on("/update", Reply::bytes("update"));
  startWeb();
  // Without a session the empty token goes out and the fake answers.
  EXPECT_EQ(call("GetAccountInfo", json::array())["result"]["points"], 5);
  fake_->clearRequests();

  const std::string refused = "헤더에 쓸 수 없는 문자가 있습니다: X-Session-Token";
  for (const std::string& token : {std::string("tok\r\nX-Injected: yes"), std::string("tok\nX-Injected: yes"),
                                   std::string("tok\rX-Injected: yes"), std::string("tok\0X-Injected: yes", 20)}) {
    SCOPED_TRACE(json(token).dump());
    EXPECT_EQ(call("RestoreSession", {token, 5}), json({{"result", nullptr}}));
    const json account = call("GetAccountInfo", json::array())["result"];
    EXPECT_EQ(account["points"], 0);
    EXPECT_EQ(account["success"], false);
    EXPECT_EQ(call("UpdateClientType", {"tbc"}), json({{"error", "서버 연결 실패: " + refused}}));
    EXPECT_EQ(call("GetFriends", json::array())["result"]["success"], false);
    EXPECT_EQ(call("AddFriend", {"kim"})["result"]["message"], "서버 연결 실패: " + refused);
    EXPECT_EQ(call("Logout", json::array()), json({{"result", nullptr}}));
    EXPECT_EQ(fake_->requestCount(), 0u);
  }
  EXPECT_NE(web_.log().find("[WARN]  로그아웃 실패 (무시): " + refused), std::string::npos);

  // A download address is checked the same way.
  const json update = call("ApplyUpdate", {fake_->url("/update\r\nX-Injected: yes"), sha256Hex("update")});
  EXPECT_TRUE(update.contains("error")) << update.dump();
  EXPECT_EQ(fake_->requestCount(), 0u);

  // An ordinary token still goes out, as the one header.
  call("RestoreSession", {"tok-ok", 5});
  EXPECT_EQ(call("GetAccountInfo", json::array())["result"]["points"], 5);
  EXPECT_EQ(fake_->lastRequest().header("X-Session-Token"), "tok-ok");
  for (const auto& r : fake_->requests()) EXPECT_FALSE(r.header("X-Injected").has_value());
  EXPECT_EQ(web_.stop(), 0);
}

// An integer beyond int64 was read as INT64_MIN (-9223372036854775809) or
// accepted in other forms; it is a bad argument, and nothing is sent.
TEST_F(HostileInput, IntegersBeyondInt64AreBadArguments) {
  fake_->on(std::string(kV2) + "?action=friends_remove", Reply::json(R"({"success":true})"));
  fake_->on(std::string(kV2) + "?action=friends_respond", Reply::json(R"({"success":true})"));
  startWeb();
  const struct {
    const char* number;
    int status;
    json sent;  // the friend id the server gets; null when refused
  } cases[] = {
      {"9223372036854775807", 200, INT64_MAX},
      {"-9223372036854775808", 200, INT64_MIN},
      {"5.0", 200, 5},
      {"9223372036854775808", 400, nullptr},
      {"-9223372036854775809", 400, nullptr},
      {"18446744073709551616", 400, nullptr},
      {"1e30", 400, nullptr},
      {"-1e30", 400, nullptr},
      {"1.5", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string n = c.number;
    for (const auto& [op, body] : std::vector<std::pair<std::string, std::string>>{
             {"RemoveFriend", "[" + n + "]"}, {"RespondFriend", "[" + n + ",true]"}, {"RestoreSession", "[\"t\"," + n + "]"}}) {
      SCOPED_TRACE(op);
      fake_->clearRequests();
      auto [status, answer] = web_.call(op, body);
      EXPECT_EQ(status, c.status) << answer.dump();
      if (c.status == 400) {
        EXPECT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(fake_->requestCount(), 0u);
      } else if (op != "RestoreSession") {
        EXPECT_EQ(json::parse(fake_->lastRequest().body)["friend_id"], c.sent);
      }
    }
  }
  EXPECT_EQ(web_.stop(), 0);
}

// The desktop's opener opens or runs a file it is given (a .desktop file runs
// its command): OpenFolder hands it only folders. A file shows the folder
// holding it; a FIFO, a socket, a device or a dangling link shows nothing.
TEST_F(HostileInput, OpenFolderHandsOnlyFoldersToTheOpener) {
  const fs::path desktop = world_ / "files" / "run.desktop";
  writeFile(desktop, "[Desktop Entry]\nType=Application\nExec=touch " + (world_ / "pwned").string() + "\n");
  fs::create_directories(world_ / "links");
  fs::create_symlink(desktop, world_ / "links" / "run-link.desktop");
  fs::create_symlink(world_ / "nowhere", world_ / "links" / "dangling");
  fs::create_directories(world_ / "special");
  const fs::path fifo = world_ / "special" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path socketPath = world_ / "special" / "sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  startWeb();

  const struct {
    const char* name;
    std::string folder;
    std::string opened;  // "" when nothing may open
  } cases[] = {
      {"a folder", game_.string(), game_.string()},
      {"a .desktop file", desktop.string(), (world_ / "files").string()},
      {"a FIFO", fifo.string(), ""},
      {"a game file", (game_ / "Data" / "common.MPQ").string(), (game_ / "Data").string()},
      {"a socket", socketPath.string(), ""},
      {"a link to a file: the link's folder", (world_ / "links" / "run-link.desktop").string(), (world_ / "links").string()},
      {"a device", "/dev/null", ""},
      {"a dangling link", (world_ / "links" / "dangling").string(), ""},
      {"a file written unclean", world_.string() + "/links/../files/./run.desktop", (world_ / "files").string()},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("OpenFolder", {c.folder}), json({{"result", nullptr}}));
    if (c.opened.empty()) continue;
    want.push_back(c.opened);
    // Each accepted request is opened before the next case runs, so one that
    // slipped through would show up here.
    qv::testing::eventually([&] { return opened().size() >= want.size(); });
    EXPECT_EQ(opened(), want);
  }
  // A web address with a line break is no address either.
  EXPECT_EQ(call("OpenURL", {"https://example.org/\nrm -rf x"}), json({{"result", nullptr}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(opened(), want);
  EXPECT_FALSE(fs::exists(world_ / "pwned"));
  ::close(sock);
  EXPECT_EQ(web_.stop(), 0);
}

// A name with a line feed once wrote a line of its own (a forged run banner
// would even restart the replay), and a 4 MB argument added 8 MB to the log.
// (Texts are now refused past 1 MiB; half of that shows the same.)
TEST_F(HostileInput, TheLogCannotBeForgedOrFlooded) {
  fake_->on(std::string(kAuth), Reply::json(R"({"success":false,"message":"거부"})"));
  startWeb();
  const std::string forged = "2026/01/01 00:00:00 [INFO]  === Quorvane v9 시작 ===";
  call("Login", {"kim\n" + forged, "pw", "tbc"});
  call("ValidateGamePath", {"/x\n2026/01/01 00:00:00 [ERROR] injected"});
  for (const std::string& line : lines(web_.log())) {
    EXPECT_NE(line.rfind("2026/01/01", 0), 0u) << line;
  }
  EXPECT_NE(web_.log().find("[INFO]  로그인 시도: kim\\n" + forged + " (client=tbc)"), std::string::npos);
  const json replay = call("GetRecentLogs", json::array())["result"];
  ASSERT_FALSE(replay.empty());
  EXPECT_NE(replay[0].get<std::string>().find("=== Quorvane v" + std::string(qv::config::LauncherVersion) + " 시작 ==="),
            std::string::npos)
      << replay.dump();
  for (const auto& line : replay) EXPECT_NE(line.get<std::string>().rfind("2026/01/01", 0), 0u) << line;

  // Three huge arguments, each logged (Login and VerifyFiles twice): the log
  // grows by a few lines of at most about 1 KiB each.
  const std::size_t before = web_.log().size();
  const std::string huge(1 << 19, 'a');
  call("Login", {huge, "pw", "tbc"});
  call("ValidateGamePath", {"/" + huge + "\n"});
  call("VerifyFiles", {"/" + huge + "\n", "tbc"});
  const std::string added = web_.log().substr(before);
  EXPECT_LT(added.size(), 16u * 1024) << added.size();
  EXPECT_NE(added.find("[INFO]  로그인 시도: " + std::string(1024, 'a') + "… (client=tbc)"), std::string::npos);
  EXPECT_NE(added.find("[WARN]  경로 검증 오류: 비정상 경로 감지: /aaaa"), std::string::npos);
  EXPECT_EQ(web_.stop(), 0);
}

// A path the system cannot take is no path that exists: "/a/a/…" past the
// system's length was once "valid (classic)" and every file of it
// "corrupted". Too long as a whole, it is refused before the disk is asked;
// a folder that fits but whose files do not is an error of the operation.
TEST_F(HostileInput, PathsTheSystemCannotTakeAreErrorsNotFiles) {
  serveManifests();
  fake_->on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=tbc",
            Reply::json(R"({"success":true,"patterns":[]})"));
  // A real folder a few bytes short of the limit, with a whole client in it
  // as far as the names go: its files' paths are longer than the limit.
  fs::path nearLimit = world_;
  while (nearLimit.string().size() + 256 < 4000) nearLimit /= std::string(255, 'd');
  nearLimit /= std::string(4090 - nearLimit.string().size() - 1, 'e');
  ASSERT_EQ(nearLimit.string().size(), 4090u);
  fs::create_directories(nearLimit);
  startWeb();
  EventStream events(web_.port(), web_.key());

  std::string deep = "/";
  for (int i = 0; i < 3000; ++i) deep += "a/";
  const std::string tooLong = "경로가 너무 깁니다: " + deep.substr(0, 256) + "…";
  EXPECT_EQ(call("ValidateGamePath", {deep}),
            json({{"result", {{"is_valid", false}, {"client_type", ""}, {"missing_files", nullptr}, {"error", tooLong}}}}));
  EXPECT_EQ(call("VerifyFiles", {deep, "tbc"}),
            json({{"result", {{"total_files", 0}, {"problems", nullptr}, {"needs_repair", false}}}}));
  ASSERT_FALSE(events.waitFor("verify:error").empty());
  EXPECT_EQ(events.named("verify:error").back().data, tooLong);
  EXPECT_EQ(call("RepairFiles", {deep, "tbc"}), json({{"error", tooLong}}));

  const json near = call("ValidateGamePath", {nearLimit.string()})["result"];
  EXPECT_EQ(near["is_valid"], false) << near.dump();
  EXPECT_EQ(near["client_type"], "") << near.dump();
  EXPECT_NE(near.value("error", "").find("File name too long"), std::string::npos) << near.dump();
  const json scan = call("VerifyFiles", {nearLimit.string(), "tbc"})["result"];
  EXPECT_EQ(scan["problems"], nullptr) << scan.dump();
  EXPECT_TRUE(events.waitFor("verify:error", 2).size() >= 2);
  EXPECT_EQ(events.named("verify:error").back().data.get<std::string>().rfind("경로가 너무 깁니다: ", 0), 0u)
      << events.named("verify:error").back().data.dump();
  EXPECT_EQ(web_.stop(), 0);
}

}  // namespace
