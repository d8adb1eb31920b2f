// Every page operation through the real quorvane-web binary, against the fake
// API server on the build's server address, with a temporary game folder and
// stand-ins for the programs the launcher starts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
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
using qv::testing::eventually;
using qv::testing::readFile;

namespace {

// Script paths that the tests register on the fake server. Several registrations add a query such
// as "?action=get_file_list&client_type=tbc", so that one script can answer differently for each
// action and client type.
constexpr const char* kAuth = "/ashveil/api/launcher_auth.php";
constexpr const char* kV2 = "/ashveil/api/launcher_v2.php";
constexpr const char* kIntegrity = "/ashveil/api/file_integrity.php";
constexpr const char* kAddons = "/ashveil/api/addon_manifest.php";

using qv::test::buildPort;

using qv::testing::sha256Hex;
using qv::testing::writeFile;

// A stand-in program: `text` starts with its own "#!" line.
void writeProgram(const fs::path& p, const std::string& text) {
  writeFile(p, text);
  fs::permissions(p, fs::perms(0755));
}

// Fixture that gives each test its own launcher copy, folder and, where wanted, fake server. A
// test first prepares files and replies, then calls startWeb(), then drives operations through
// call() and judges them by the answer, the log, the files on disk and the requests the fake
// recorded. web_ is declared before fake_, so it is built first and destroyed last, and its folder
// outlives everything that refers to it.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server address is fixed in the build, so the fake can stand in for it only when that
    // address is on loopback. Skipping in SetUp also keeps the test body from running.
    if (buildPort() == 0) GTEST_SKIP() << "the build's server address is not on loopback";
    bin_ = web_.dir() / "bin";
    // The folder name holds Korean letters and a space, so every path that passes through JSON,
    // shell scripts, the log and the file system is exercised with both.
    game_ = web_.dir() / "게임 폴더";
    // Stand-in for the desktop opener: records what it was asked to open.
    writeProgram(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (bin_ / "opened.txt").string() + "\"\n");
    // A 2.4.3 client whose WoW.exe records how it was started and stays a while.
    writeProgram(game_ / "WoW.exe",
              "#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$*\" > \"" + (game_ / "launched.txt").string() + "\"\nsleep 3\n");
    // Together with WoW.exe these two files are enough for the folder to be recognised as a "tbc"
    // client, which FolderOperations checks through ValidateGamePath.
    writeFile(game_ / "Data" / "common.MPQ", "common");
    writeFile(game_ / "Data" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
  }

  void startWeb() {
    std::string path = bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ASSERT_GT(web_.startWeb({"PATH=" + path}), 0) << web_.output();
  }
  // Listens on the port of the build's server address and not on a free one, because the launcher
  // cannot be told another. Call it before fake_->url() or fake_->on(), since fake_ is null until
  // then.
  void startFake() { fake_ = std::make_unique<FakeServer>(buildPort()); }

  // Sends the arguments as a JSON array and returns the parsed body. A failed operation also
  // answers 200 and carries its message in an "error" member, so tests of failures use this method
  // too. Braced arguments become an array: {"tok", 5} is ["tok",5], and {{{"game_path", p}}} is an
  // array holding one object.
  json call(const std::string& op, const json& args = json::array()) {
    auto [status, body] = web_.call(op, args.dump());
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(status, 200) << op << " " << body.dump();
    return body;
  }
  // Lines of the launcher's log that contain `part`.
  std::vector<std::string> logLines(const std::string& part) {
    // The log is read from disk again on every call, so a test sees the lines written up to that
    // moment, also after the launcher has exited. The part may stand anywhere in a line, which
    // lets the tests give just the level tag and the message. Lines of earlier steps stay in the
    // file, so a check that something is absent must come before a later step logs it.
    std::vector<std::string> out;
    std::istringstream in(web_.log());
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  bool logHas(const std::string& tagAndText) { return !logLines(tagAndText).empty(); }
  // The opener runs as a separate process, so its record may lag behind the answer of the
  // operation. This polls up to 100 times, 30 ms apart, about three seconds, and returns as soon
  // as enough lines are there. The result may hold more lines than asked for, which lets a caller
  // notice an unwanted opening.
  std::vector<std::string> opened(std::size_t atLeast) {
    fs::path file = bin_ / "opened.txt";
    for (int i = 0; i < 100; ++i) {
      std::istringstream in(readFile(file));
      std::vector<std::string> lines;
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= atLeast) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Time ran out: return what is there, so that the caller's comparison shows which line is
    // lacking.
    std::istringstream in(readFile(file));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  LauncherProcess web_{"quorvane-web", "ops"};
  std::unique_ptr<FakeServer> fake_;
  // Both lie inside web_.dir(), so the destructor of web_ removes them with the rest, unless
  // QV_KEEP is set.
  fs::path bin_, game_;
};

// Follows one session through login, refused login, logout and restore. The session token is never
// read directly: the test infers it from the X-Session-Token header of the next request, or from
// the fact that no request was made.
TEST_F(Operations, SessionRules) {
  startFake();
  startWeb();
  // One handler serves every action sent to this script and picks its reply from the request body.
  // Login succeeds for one password and is refused for others; any other action, here the logout,
  // succeeds.
  fake_->on(std::string(kAuth), [](const qv::fakes::RecordedRequest& r) {
    json body = json::parse(r.body);
    if (body["action"] == "login" && body["password"] == "pw-SECRET") {
      return Reply::json(R"({"success":true,"message":"ok","account_id":7,"username":"kim","gmlevel":3,"session_token":"tok-7"})");
    }
    if (body["action"] == "login") return Reply::json(R"({"success":false,"message":"비밀번호 오류"})");
    return Reply::json(R"({"success":true})");
  });
  fake_->on(std::string(kV2) + "?action=get_account_info", Reply::json(R"({"success":true,"points":5})"));

  json ok = call("Login", {"kim", "pw-SECRET", "tbc"});
  EXPECT_EQ(ok["result"], json({{"success", true}, {"message", "ok"}, {"account_id", 7}, {"username", "kim"},
                                {"gmlevel", 3}, {"session_token", "tok-7"}}));
  EXPECT_TRUE(logHas("[INFO]  로그인 시도: kim (client=tbc)"));
  EXPECT_TRUE(logHas("[INFO]  로그인 성공: kim (account_id=7, client=tbc)"));

  // A refused login keeps the earlier session.
  json refused = call("Login", {"kim", "wrong", "tbc"});
  EXPECT_EQ(refused["result"]["success"], false);
  EXPECT_EQ(refused["result"]["message"], "비밀번호 오류");
  EXPECT_TRUE(logHas("[WARN]  로그인 거부: 비밀번호 오류"));
  // Emptied so that the last request below can only be the one GetAccountInfo makes. Its token is
  // still that of the first login, which shows that the refusal did not replace or clear it.
  fake_->clearRequests();
  EXPECT_EQ(call("GetAccountInfo")["result"]["points"], 5);
  EXPECT_EQ(fake_->lastRequest().header("X-Session-Token"), "tok-7");

  // Logout sends the token, clears the pair; later calls go without it.
  fake_->clearRequests();
  // An operation without a return value answers {"result": null}; the doubled braces in
  // json({{"result", nullptr}}) make an object with that one member.
  EXPECT_EQ(call("Logout"), json({{"result", nullptr}}));
  EXPECT_EQ(json::parse(fake_->lastRequest().body)["action"], "logout");
  EXPECT_TRUE(logHas("[INFO]  로그아웃: account_id=7"));
  fake_->clearRequests();
  // Without a session these two operations answer from fixed fallbacks, with null and not [] for
  // their lists. The request count below shows that they did not even try the server.
  EXPECT_EQ(call("GetNotifications")["result"],
            json({{"success", false}, {"total", 0}, {"latest_notice_id", 0}, {"items", nullptr}, {"attended_today", false}}));
  EXPECT_EQ(call("GetFriends")["result"],
            json({{"success", false}, {"friends", nullptr}, {"received", nullptr}, {"sent", nullptr}}));
  EXPECT_EQ(fake_->requestCount(), 0u);
  call("Logout");  // without a session: nothing sent
  EXPECT_EQ(fake_->requestCount(), 0u);
  // The second logout had no session to end, yet it still writes its line with account_id=0. The
  // first wrote account_id=7, so exactly one line matches here.
  EXPECT_EQ(logLines("[INFO]  로그아웃: account_id=0").size(), 1u);

  // RestoreSession sets the pair without a call.
  call("RestoreSession", {"tok-restored", 11});
  // The count was last cleared before GetNotifications, so zero still covers everything since
  // then, the restore included.
  EXPECT_EQ(fake_->requestCount(), 0u);
  call("GetAccountInfo");
  EXPECT_EQ(fake_->lastRequest().header("X-Session-Token"), "tok-restored");

  // Neither the password nor a token ever reaches the log.
  std::string log = web_.log();
  for (const char* secret : {"pw-SECRET", "tok-7", "tok-restored"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The fake is deliberately not started, so each request to the server address fails to connect.
// The table holds the fallback of each operation, and the game folder operations in it must fail
// before they change anything.
TEST_F(Operations, UnreachableServerGivesFallbacks) {
  const fs::path broken = web_.dir() / "broken";
  writeFile(broken / "Data" / "common.MPQ", "common");
  startWeb();  // nothing listens on the server address
  struct Case {
    const char* op;
    json args;
    json result;          // expected "result" (ignored when `errorPrefix` is set)
    std::string errorPrefix;  // expected start of "error"
    std::string logLine;  // expected start of a log message, "" for none
  };
  // A null problem list marks a check that could not be made. A check that ran and found nothing
  // gives an empty array instead, as VerifyRepairAndAddons expects after its repair.
  const json emptyVerify = {{"total_files", 0}, {"problems", nullptr}, {"needs_repair", false}};
  const Case cases[] = {
      {"GetServerStatus", json::array(),
       {{"status", "offline"}, {"online", false}, {"maintenance", false}, {"online_players", 0}, {"realm_name", ""},
        {"uptime_text", ""}, {"uptime_seconds", 0}, {"peak_all_time", 0}, {"capacity_pct", 0}, {"avg_ping", 0},
        {"core_version", ""}, {"exp_rate", 0}},
       "", "[WARN]  서버 상태 조회 실패: "},
      {"GetNotices", json::array(), json::array(), "", "[WARN]  공지사항 조회 실패: "},
      {"CheckLauncherUpdate", json::array(),
       {{"has_update", false}, {"version", ""}, {"notes", ""}, {"download_url", ""}, {"file_size", 0}, {"file_hash", ""}},
       "", "[ERROR] 업데이트 체크 실패: "},
      {"GetAccountInfo", json::array(),
       {{"success", false}, {"points", 0}, {"unread_mail", 0}, {"last_login", ""}, {"account_status", ""}}, "",
       "[WARN]  계정 정보 조회 실패: "},
      {"UpdateClientType", {"tbc"}, nullptr, "서버 연결 실패: ", "[WARN]  client_type 업데이트 실패: 서버 연결 실패: "},
      {"AddFriend", {"lee"}, nullptr, "", "[WARN]  친구 요청 실패: 서버 연결 실패: "},
      {"RespondFriend", {3, true}, nullptr, "", "[WARN]  친구 요청 응답 실패: 서버 연결 실패: "},
      {"RemoveFriend", {3}, nullptr, "", "[WARN]  친구 삭제 실패: 서버 연결 실패: "},
      {"VerifyFiles", {game_.string(), "tbc"}, emptyVerify, "", "[ERROR] 매니페스트 조회 실패: 파일 목록 요청 실패: "},
      {"RepairFiles", {game_.string(), "tbc"}, nullptr, "파일 목록 요청 실패: ", "[INFO]  파일 복구 시작: "},
      // A client without its executable is a folder to repair, not a bad folder.
      {"RepairFiles", {broken.string(), "tbc"}, nullptr, "파일 목록 요청 실패: ", "[INFO]  파일 복구 시작: "},
      {"SyncAddons", {game_.string(), "tbc"}, nullptr, "애드온 목록 요청 실패: ",
       "[WARN]  애드온 매니페스트 조회 실패(무시하고 계속): 애드온 목록 요청 실패: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    json body = call(c.op, c.args);
    // Each case is judged in one of three ways. A set errorPrefix asks for a top-level "error";
    // otherwise a non-null result must match exactly; a null result means a "result" object with
    // success false and a connection message. GetNotices expects [], which is not null, so it
    // takes the second way.
    if (!c.errorPrefix.empty()) {
      ASSERT_TRUE(body.contains("error")) << body.dump();
      // rfind with position 0 looks only at the start of the string, so this reads as "starts
      // with". The end of the message carries the cause of the failure and is not pinned.
      EXPECT_EQ(body["error"].get<std::string>().rfind(c.errorPrefix, 0), 0u) << body.dump();
    } else if (!c.result.is_null()) {
      EXPECT_EQ(body["result"], c.result);
    } else {
      EXPECT_EQ(body["result"]["success"], false);
      EXPECT_EQ(body["result"]["message"].get<std::string>().rfind("서버 연결 실패: ", 0), 0u) << body.dump();
    }
    if (!c.logLine.empty()) {
      EXPECT_TRUE(logHas(c.logLine)) << web_.log();
    }
  }

  // Login stands outside the table because its account_id is checked as well, which the table's
  // third way does not look at.
  json login = call("Login", {"kim", "pw", "tbc"})["result"];
  EXPECT_EQ(login["success"], false);
  EXPECT_EQ(login["message"].get<std::string>().rfind("서버 연결 실패: ", 0), 0u);
  EXPECT_EQ(login["account_id"], 0);
  EXPECT_TRUE(logHas("[ERROR] 로그인 실패: 서버 연결 실패: "));

  // A session is needed first, since a logout without one sends nothing and could not fail. The
  // failed request is only logged: the page still gets the normal answer.
  call("RestoreSession", {"tok", 5});
  EXPECT_EQ(call("Logout"), json({{"result", nullptr}}));
  EXPECT_TRUE(logHas("[WARN]  로그아웃 실패 (무시): "));
  EXPECT_EQ(web_.stop(), 0);
}

// Takes one folder through check, repair, second check and addon sync. Before the repair it holds
// a correct file, a changed one and an unlisted one, while one listed file is absent, so each
// problem status occurs once.
TEST_F(Operations, VerifyRepairAndAddons) {
  startFake();
  const std::string good = "good bytes", fresh = "fresh content", addon = "addon lua";
  writeFile(game_ / "Data" / "good.MPQ", good);
  writeFile(game_ / "Data" / "changed.MPQ", "tampered");
  writeFile(game_ / "Data" / "foreign.MPQ", "cheat");
  json manifest = {
      {"success", true},
      {"files",
       {{{"file_path", "Data/good.MPQ"}, {"file_hash", sha256Hex(good)}, {"file_size", good.size()}},
        {{"file_path", "Data/common.MPQ"}, {"file_hash", sha256Hex("common")}, {"file_size", 6}},
        {{"file_path", "Data/koKR/expansion-locale-koKR.MPQ"}, {"file_hash", sha256Hex("locale")}, {"file_size", 6}},
        {{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
        {{"file_path", "Data/missing.MPQ"},
         {"file_hash", sha256Hex(fresh)},
         {"file_size", fresh.size()},
         {"download_url", fake_->url("/files/missing")}},
        {{"file_path", "Data/changed.MPQ"},
         {"file_hash", sha256Hex(fresh)},
         {"file_size", fresh.size()},
         {"download_url", fake_->url("/files/changed")}}}}};
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::json(manifest.dump()));
  fake_->on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=tbc",
            Reply::json(R"({"success":true,"patterns":[{"path_pattern":"Data/koKR/"}]})"));
  fake_->on("/files/missing", Reply::bytes(fresh));
  fake_->on("/files/changed", Reply::bytes(fresh));
  startWeb();
  // Needs the port and key from startWeb(), and is opened before the first operation so that it is
  // already listening when the first event is sent.
  EventStream events(web_.port(), web_.key());

  json verify = call("VerifyFiles", {game_.string(), "tbc"})["result"];
  // The two listed files come in manifest order and the unlisted one after them. total_files
  // counts the manifest's entries, so foreign.MPQ is a problem without adding to the six.
  EXPECT_EQ(verify, json({{"total_files", 6},
                          {"problems",
                           {{{"path", "Data/missing.MPQ"}, {"status", "missing"}},
                            {{"path", "Data/changed.MPQ"}, {"status", "corrupted"}},
                            {{"path", "Data/foreign.MPQ"}, {"status", "unauthorized"}}}},
                          {"needs_repair", true}}));
  // Events travel over another connection than the answer of the call, so they may arrive after
  // it. Waiting first keeps the count below from being taken too early.
  auto start = events.waitFor("verify:start");
  ASSERT_EQ(events.named("verify:start").size(), 1u);
  EXPECT_EQ(events.named("verify:start")[0].data, 6);
  EXPECT_TRUE(logHas("[INFO]  파일 검사 시작: " + game_.string() + " (client=tbc)"));
  EXPECT_TRUE(logHas("[INFO]  매니페스트 수신: 6개 파일 (client=tbc)"));
  EXPECT_TRUE(logHas("[INFO]  파일 검사 완료: 문제 3개"));
  EXPECT_TRUE(logHas("[WARN]    [missing] " + (game_ / "Data" / "missing.MPQ").string()));
  EXPECT_TRUE(logHas("[WARN]    [unauthorized] " + (game_ / "Data" / "foreign.MPQ").string()));

  EXPECT_EQ(call("RepairFiles", {game_.string(), "tbc"}), json({{"result", nullptr}}));
  auto progress = events.waitFor("repair:progress", 2);
  // A set, because one file may send several progress events. Both files have the same 13 bytes as
  // content, so every event must give 13 as its total, whichever file it is about.
  std::set<std::string> files;
  for (auto& e : events.named("repair:progress")) {
    EXPECT_EQ(e.data["total"], fresh.size());
    EXPECT_LE(e.data["downloaded"].get<std::int64_t>(), static_cast<std::int64_t>(fresh.size()));
    files.insert(e.data["file"].get<std::string>());
  }
  EXPECT_EQ(files, (std::set<std::string>{"Data/missing.MPQ", "Data/changed.MPQ"}));
  EXPECT_EQ(readFile(game_ / "Data" / "missing.MPQ"), fresh);
  EXPECT_EQ(readFile(game_ / "Data" / "changed.MPQ"), fresh);
  // An unlisted file is moved and not deleted: it must be gone from Data and be found with its old
  // bytes somewhere below _quarantine. The search is recursive so that the test does not depend on
  // the layout inside that folder.
  EXPECT_FALSE(fs::exists(game_ / "Data" / "foreign.MPQ"));
  bool quarantined = false;
  for (auto& e : fs::recursive_directory_iterator(game_ / "_quarantine")) {
    quarantined = quarantined || (e.path().filename() == "foreign.MPQ" && readFile(e.path()) == "cheat");
  }
  EXPECT_TRUE(quarantined);

  // The quarantined copy now lies inside the game folder, and this check shows that it is not
  // reported as unauthorized again.
  json clean = call("VerifyFiles", {game_.string(), "tbc"})["result"];
  EXPECT_EQ(clean, json({{"total_files", 6}, {"problems", json::array()}, {"needs_repair", false}}));

  // Addons: an empty manifest does nothing and logs nothing; a listed file arrives.
  fake_->on(std::string(kAddons) + "?action=get_file_list&client_type=tbc", Reply::json(R"({"success":true,"files":[]})"));
  EXPECT_EQ(call("SyncAddons", {game_.string(), "tbc"}), json({{"result", nullptr}}));
  // Must stay ahead of the next sync, which writes this very line to the same log.
  EXPECT_FALSE(logHas("애드온 동기화 시작"));
  json addons = {{"success", true},
                 {"files",
                  {{{"file_path", "Interface/AddOns/Ash/Ash.lua"},
                    {"file_hash", sha256Hex(addon)},
                    {"file_size", addon.size()},
                    {"download_url", fake_->url("/files/addon")}}}}};
  // Registering the same target again replaces the empty list, so the next sync finds one file to
  // fetch.
  fake_->on(std::string(kAddons) + "?action=get_file_list&client_type=tbc", Reply::json(addons.dump()));
  fake_->on("/files/addon", Reply::bytes(addon));
  EXPECT_EQ(call("SyncAddons", {game_.string(), "tbc"}), json({{"result", nullptr}}));
  EXPECT_TRUE(logHas("[INFO]  애드온 동기화 시작: 1개 파일 (client=tbc)"));
  // Neither the Interface folder nor those below it existed, so the sync has to create the whole
  // path.
  EXPECT_EQ(readFile(game_ / "Interface" / "AddOns" / "Ash" / "Ash.lua"), addon);
  EXPECT_EQ(web_.stop(), 0);
}

// A download sends thousands of progress events in a burst; the event stream
// carries every one, in order (libcurl hands over at most 16 KiB at a time,
// so a file of N bytes makes at least N / 16 KiB of them).
TEST_F(Operations, EveryRepairProgressEventReachesTheStream) {
  startFake();
  std::string big(6 * 1024 * 1024 + 5, '\0');
  // Varied content, so that a lost, repeated or swapped piece changes the file. i * 7 alone would
  // repeat every 256 bytes; i / 997 shifts the pattern as it goes on. At i = 997 the sum is 6979 +
  // 1 = 6980, which leaves 68 in one byte.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 997);
  json manifest = {{"success", true},
                   {"files",
                    {{{"file_path", "Data/common.MPQ"}, {"file_hash", sha256Hex("common")}, {"file_size", 6}},
                     {{"file_path", "Data/koKR/expansion-locale-koKR.MPQ"}, {"file_hash", sha256Hex("locale")}, {"file_size", 6}},
                     {{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
                     {{"file_path", "Data/big.MPQ"},
                      {"file_hash", sha256Hex(big)},
                      {"file_size", big.size()},
                      {"download_url", fake_->url("/files/big")}}}}};
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::json(manifest.dump()));
  fake_->on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=tbc",
            Reply::json(R"({"success":true,"patterns":[{"path_pattern":"Data/koKR/"}]})"));
  fake_->on("/files/big", Reply::bytes(big));
  startWeb();
  EventStream events(web_.port(), web_.key());

  EXPECT_EQ(call("RepairFiles", {game_.string(), "tbc"}), json({{"result", nullptr}}));
  const json last = {{"downloaded", big.size()}, {"total", big.size()}, {"file", "Data/big.MPQ"}};
  // The repair has answered, but its events may still be on the way. As they arrive in order,
  // seeing the one whose downloaded equals the total means that the earlier ones have been
  // collected too.
  ASSERT_TRUE(events.waitForData("repair:progress", last));
  const auto progress = events.named("repair:progress");
  // The division rounds up: the size is 6291461 bytes, that is 384 full pieces of 16384 and 5
  // bytes over, so at least 385 events are due.
  ASSERT_GE(progress.size(), (big.size() + 16 * 1024 - 1) / (16 * 1024));
  std::int64_t before = 0;
  for (const auto& e : progress) {
    const auto got = e.data["downloaded"].get<std::int64_t>();
    // Each step must be above zero and at most one piece. An event out of order would give a step
    // of zero or less, and one lost between two full pieces would give a step of 32768.
    EXPECT_GT(got, before);
    EXPECT_LE(got - before, 16 * 1024);
    EXPECT_EQ(e.data["total"], big.size());
    EXPECT_EQ(e.data["file"], "Data/big.MPQ");
    before = got;
  }
  EXPECT_EQ(before, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(readFile(game_ / "Data" / "big.MPQ"), big);
  // The whole run's line came with the first piece: one file of this size to fetch.
  const auto overall = events.named("repair:overall");
  ASSERT_FALSE(overall.empty());
  const json& first = overall.front().data;
  // The other three listed files are already in place, so they count neither in files_total nor in
  // bytes_total.
  EXPECT_EQ(first["files_total"], 1);
  EXPECT_EQ(first["bytes_total"], big.size());
  EXPECT_GT(first["bytes_done"].get<std::int64_t>(), 0);
  EXPECT_TRUE(first["bytes_per_second"].is_number());
  // Only the presence of the member is checked, because the estimate may be null while there is
  // too little data for one.
  EXPECT_TRUE(first.contains("seconds_left"));
  EXPECT_EQ(web_.stop(), 0);
}

// The server answers here, but with an HTML page and status 500. The call gives the same empty
// result as for an unreachable server, and the cause reaches the page through a verify:error event
// that reports the unreadable reply.
TEST_F(Operations, VerifyErrorEventWhenManifestFails) {
  startFake();
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::html("<html>500</html>", 500));
  startWeb();
  EventStream events(web_.port(), web_.key());
  json r = call("VerifyFiles", {game_.string(), "tbc"})["result"];
  EXPECT_EQ(r, json({{"total_files", 0}, {"problems", nullptr}, {"needs_repair", false}}));
  events.waitFor("verify:error");
  auto errors = events.named("verify:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].data.get<std::string>().rfind("응답 파싱 실패: ", 0), 0u) << errors[0].data;
  // verify:start carries the number of files, which is known only once the manifest has been read.
  // It is checked after the error event has come, so an earlier start event would have been seen.
  EXPECT_TRUE(events.named("verify:start").empty());
}

TEST_F(Operations, LaunchUsesSavedFolderAndWritesRealm) {
  startWeb();
  ASSERT_EQ(call("SaveSettings", {{{"game_path", game_.string()}}}), json({{"result", nullptr}}));
  // An empty folder argument makes the launcher take the game_path saved just above.
  EXPECT_EQ(call("LaunchGame", {""}), json({{"result", nullptr}}));
  EXPECT_TRUE(logHas("[INFO]  게임 실행: " + game_.string() + " (type=tbc)"));
  EXPECT_TRUE(logHas("[INFO]  게임 실행 성공 (type=tbc)"));
  // The WTF folder and the file did not exist, so the launch creates both. The realm line is the
  // whole content, without a line end.
  EXPECT_EQ(readFile(game_ / "WTF" / "Config.wtf"), std::string("SET realmlist \"") + qv::config::Realmlist + "\"");
  // The stand-in makes the file before it writes its line: wait for the line.
  eventually([&] { return readFile(game_ / "launched.txt").ends_with('\n'); });
  EXPECT_EQ(readFile(game_ / "launched.txt"), game_.string() + "|\n");
  EXPECT_EQ(call("IsGameRunning"), json({{"result", true}}));

  // A folder that holds no client: the realm is still written, then the start fails.
  fs::path empty = web_.dir() / "empty";
  fs::create_directories(empty);
  json failed = call("LaunchGame", {empty.string()});
  ASSERT_TRUE(failed.contains("error")) << failed.dump();
  // The type is empty because nothing in the folder told which client it is.
  EXPECT_TRUE(logHas("[ERROR] 게임 실행 실패 (type=): "));
  EXPECT_TRUE(fs::exists(empty / "WTF" / "Config.wtf"));
}

TEST_F(Operations, ClassicLaunchWritesPortalAndGoesThroughTheProxy) {
  fs::path classic = web_.dir() / "classic game";
  // A proxy that answers on the proxy port at once, and a client launcher that records its start.
  writeProgram(classic / "Proxy" / "HermesProxy.exe",
            "#!/usr/bin/python3\nimport socket, time\ns = socket.socket()\n"
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\ns.bind(('127.0.0.1', 1119))\n"
            "s.listen(8)\ntime.sleep(60)\n");
  writeProgram(classic / "Proxy" / "Launcher" / "Arctium WoW Launcher.exe",
            "#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$*\" > \"" + (classic / "launched.txt").string() + "\"\n");
  writeFile(classic / "_classic_" / "Utils" / "LOCALES" / "KO.PAK", "ko");
  writeFile(classic / "data" / "data" / "data.000", "d");
  // The file already names another portal and uses CRLF line ends. The check after the launch
  // expects the portal value alone to change, with the locale line and the line ends kept.
  writeFile(classic / "_classic_" / "WTF" / "Config.wtf", "SET locale \"koKR\"\r\nSET portal \"old.example\"\r\n");
  startWeb();

  EXPECT_EQ(call("LaunchGame", {classic.string()}), json({{"result", nullptr}}));
  EXPECT_EQ(readFile(classic / "_classic_" / "WTF" / "Config.wtf"), "SET locale \"koKR\"\r\nSET portal \"127.0.0.1\"\r\n");
  EXPECT_FALSE(fs::exists(classic / "WTF"));  // the realm address is never written for Classic
  for (int i = 0; i < 200 && !fs::exists(classic / "launched.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The client launcher must run in its own folder and receive the _classic_ folder, not the game
  // folder, as its path. The loop above gives it up to 200 × 25 ms, five seconds, to leave its
  // record.
  EXPECT_EQ(readFile(classic / "launched.txt"),
            (classic / "Proxy" / "Launcher").string() + "|--path=" + (classic / "_classic_").string() + " --version=Classic\n");
  EXPECT_TRUE(logHas("[INFO]  게임 실행: " + classic.string() + " (type=classic)"));
  EXPECT_TRUE(logHas("[INFO]  게임 실행 성공 (type=classic)"));

  // Closing the launcher ends the proxy it started.
  EXPECT_EQ(web_.stop(), 0);
  // The log can still be read after the exit, because the folder stays until web_ is destroyed.
  EXPECT_TRUE(logHas("[INFO]  HermesProxy 종료 완료"));
}

TEST_F(Operations, FolderOperations) {
  startWeb();
  struct Case {
    const char* op;
    json args;
    std::function<void(const json&)> check;
  };
  // No cache folder exists yet. That is reported as an error and not taken as already cleared, and
  // the message names the path that was looked for.
  json missing = call("ClearCache", {game_.string(), "tbc"});
  EXPECT_EQ(missing, json({{"error", "캐시 폴더가 없습니다: " + (game_ / "Cache").string()}}));

  // The folder is spelled in lower case. Clearing must find it all the same, empty it but keep the
  // folder itself, and log the spelling found on disk.
  writeFile(game_ / "cache" / "a" / "b.wdb", "x");  // the game's file system ignores case
  EXPECT_EQ(call("ClearCache", {game_.string(), "tbc"}), json({{"result", nullptr}}));
  EXPECT_TRUE(fs::is_directory(game_ / "cache"));
  EXPECT_TRUE(fs::is_empty(game_ / "cache"));
  EXPECT_TRUE(logHas("[INFO]  캐시 삭제 완료: " + (game_ / "cache").string()));

  // For the classic type the cache lies below _classic_, so the same operation has to pick another
  // folder.
  writeFile(game_ / "_classic_" / "Cache" / "x", "x");
  EXPECT_EQ(call("ClearCache", {game_.string(), "classic"}), json({{"result", nullptr}}));
  EXPECT_TRUE(fs::is_empty(game_ / "_classic_" / "Cache"));

  json valid = call("ValidateGamePath", {game_.string()})["result"];
  EXPECT_EQ(valid, json({{"is_valid", true}, {"client_type", "tbc"}, {"missing_files", nullptr}}));
  EXPECT_TRUE(logHas("[INFO]  경로 검증 성공: " + game_.string() + " (type=tbc)"));
  json invalid = call("ValidateGamePath", {(web_.dir() / "bin").string()})["result"];
  EXPECT_EQ(invalid["is_valid"], false);
  EXPECT_EQ(invalid["missing_files"].size(), 7u);
  EXPECT_TRUE(logHas("[WARN]  경로 검증 실패: " + (web_.dir() / "bin").string() + " | 누락 파일: ["));
  // An empty path is reported inside "result", in an additional error member, and not as the
  // top-level "error" that ClearCache gives.
  json none = call("ValidateGamePath", {""})["result"];
  EXPECT_EQ(none, json({{"is_valid", false}, {"client_type", ""}, {"missing_files", nullptr}, {"error", "게임 경로가 비어있습니다"}}));
  EXPECT_TRUE(logHas("[WARN]  경로 검증 오류: 게임 경로가 비어있습니다"));

  EXPECT_EQ(call("BrowseForFolder"), json({{"result", ""}}));
  EXPECT_TRUE(call("DetectGamePath")["result"].is_string());
}

TEST_F(Operations, LinksOpenInTheBrowser) {
  startWeb();
  const std::string site = std::string("http://") + qv::config::ServerDomain;
  fs::path file = game_ / "Data" / "common.MPQ";
  struct Case {
    const char* op;
    json args;
    std::string opened;  // "" when nothing may open
  };
  const Case cases[] = {
      {"OpenHomepage", json::array(), site + "/ashveil"},
      {"OpenShop", json::array(), site + "/ashveil/shop.php"},
      {"OpenAccountPage", json::array(), site + "/ashveil/login.php"},
      {"OpenBoard", json::array(), site + "/ashveil/board.php"},
      {"OpenFriends", json::array(), site + "/ashveil/friends.php"},
      {"OpenRegister", json::array(), site + "/ashveil/register.php"},
      {"OpenCharacterProfile", {"홍 길동"}, site + "/ashveil/character.php?name=%ED%99%8D+%EA%B8%B8%EB%8F%99"},
      {"OpenCharacterProfile", {""}, ""},
      {"OpenURL", {"https://example.org/a?b=c"}, "https://example.org/a?b=c"},
      {"OpenURL", {"HTTP://example.org"}, ""},
      {"OpenURL", {"file:///etc/passwd"}, ""},
      {"OpenURL", {"example.org"}, ""},
      {"OpenFolder", {(web_.dir() / "nowhere").string()}, ""},
      {"OpenFolder", {""}, ""},
      {"OpenFolder", {game_.string() + "//Data/./koKR/../"}, (game_ / "Data").string() + "/"},
      {"OpenFolder", {file.string()}, (game_ / "Data").string()},  // a file: the folder holding it
  };
  // Grows with each case that opens something and is compared with the entire record each time. A
  // refused request answers just like an accepted one, so only this record tells them apart, and
  // an opening that comes late still fails the comparison of a following case.
  std::vector<std::string> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    EXPECT_EQ(call(c.op, c.args), json({{"result", nullptr}}));
    if (!c.opened.empty()) want.push_back(c.opened);
    // Each accepted request is opened before the next case runs.
    EXPECT_EQ(opened(want.size()), want);
  }
}

TEST_F(Operations, ShutdownLogsOutAndStopsTheProxy) {
  startFake();
  fake_->on(std::string(kAuth), Reply::json(R"({"success":true})"));
  // Two running proxies (stand-ins named like the real one).
  fs::path proxy = web_.dir() / "proxy" / "HermesProxy.exe";
  // The sleep outlives the killed shell: it must not hold the test's output open.
  writeProgram(proxy, "#!/bin/sh\nsleep 60 </dev/null >/dev/null 2>&1\n");
  // These proxies are children of the test and not of the launcher, so the close must find them
  // among the running processes and cannot rely on having started them.
  std::vector<pid_t> pids;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(proxy.c_str(), proxy.c_str(), nullptr);
      // Reached only when the exec failed. _exit leaves at once, so the forked copy does not run
      // the rest of the test or its clean-up.
      _exit(127);
    }
    pids.push_back(pid);
  }
  // Gives both children time to get from fork to exec, so that they run as the proxy before the
  // launcher closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  startWeb();
  call("RestoreSession", {"tok-5", 5});
  EXPECT_EQ(web_.stop(), 0);

  for (pid_t pid : pids) {
    int status = 0;
    // As their parent, the test has to collect the two processes itself. The signal in the status
    // shows that they were killed and did not end by themselves.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  EXPECT_EQ(fake_->lastRequest().header("X-Session-Token"), "tok-5");
  std::string log = web_.log();
  auto logout = log.find("[INFO]  shutdown logout 완료: account_id=5");
  auto proxyLine = log.find("[INFO]  HermesProxy 종료 완료");
  auto banner = log.find("[INFO]  === Quorvane 종료 ===");
  ASSERT_NE(logout, std::string::npos) << log;
  ASSERT_NE(proxyLine, std::string::npos) << log;
  ASSERT_NE(banner, std::string::npos) << log;
  // The order of the close is logout first, then the proxies, then the closing banner as the last
  // of the three.
  EXPECT_LT(logout, proxyLine);
  EXPECT_LT(proxyLine, banner);
}

// A server that never answers the sign-out cannot hold the close: the
// sign-out gives up within its own bound, which the log shows (the process's
// exit deadline would end it before the failure and the banner were written).
TEST_F(Operations, ShutdownLogoutToASilentServerGivesUpAndIsLogged) {
  startFake();
  fake_->on(std::string(kAuth), Reply::neverAnswer());
  startWeb();
  call("RestoreSession", {"tok-5", 5});
  // stop() returns -1 if the process has not ended within 20 seconds or was ended by a signal, so
  // 0 shows that the launcher finished by itself and in time.
  EXPECT_EQ(web_.stop(), 0);
  EXPECT_EQ(fake_->lastRequest().header("X-Session-Token"), "tok-5");
  const std::string log = web_.log();
  const auto failed = log.find("[WARN]  shutdown logout 실패 (무시): ");
  const auto banner = log.find("[INFO]  === Quorvane 종료 ===");
  ASSERT_NE(failed, std::string::npos) << log;
  ASSERT_NE(banner, std::string::npos) << log;
  EXPECT_LT(failed, banner);
  EXPECT_FALSE(logHas("shutdown logout 완료"));
}

// With no session there is nothing to sign out, and with no proxy running there is nothing to end;
// neither step may leave a line. The close also ends proxies that the launcher did not start, so
// this test needs a machine on which none is running.
TEST_F(Operations, ShutdownWithoutSessionOrProxyWritesOnlyTheBanner) {
  startFake();
  startWeb();
  EXPECT_EQ(web_.stop(), 0);
  EXPECT_EQ(fake_->requestCount(), 0u);
  EXPECT_FALSE(logHas("shutdown logout"));
  EXPECT_FALSE(logHas("HermesProxy"));
  EXPECT_TRUE(logHas("[INFO]  === Quorvane 종료 ==="));
}

TEST_F(Operations, ClosingDuringRepairStopsItAndLeavesNoTemporaryFile) {
  startFake();
  const std::string big(1 << 20, 'z');
  json manifest = {{"success", true},
                   {"files",
                    {{{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
                     {{"file_path", "Data/big.MPQ"},
                      {"file_hash", sha256Hex(big)},
                      {"file_size", big.size()},
                      {"download_url", fake_->url("/files/big")}}}}};
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::json(manifest.dump()));
  fake_->on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=tbc", Reply::json(R"({"success":true})"));
  // The body stops part way and stays open, so the repair is sure to be in the middle of a
  // download when the launcher is closed.
  fake_->on("/files/big", Reply::stallBody(big, 4096, "application/octet-stream"));
  startWeb();
  EventStream events(web_.port(), web_.key());
  // Uses web_.call() and not the fixture's call(), because the close may cut the connection. That
  // gives status 0, which call() would report as a failure.
  std::thread repair([&] { web_.call("RepairFiles", json::array({game_.string(), "tbc"}).dump()); });
  events.waitFor("repair:progress");
  EXPECT_FALSE(events.named("repair:progress").empty());
  // A second repair of the folder waits for the first; the close ends both.
  std::thread waiting([&] { web_.call("RepairFiles", json::array({game_.string(), "tbc"}).dump()); });
  // The close has to come before the joins: both requests are held by the stalled download and end
  // only with the process.
  EXPECT_EQ(web_.stop(), 0);
  repair.join();
  waiting.join();
  // Released only now, so that nothing but the close can have ended the download.
  fake_->releaseStalls();
  for (auto& e : fs::recursive_directory_iterator(game_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  // An unfinished download must not appear under its final name, where it would pass for the real
  // file.
  EXPECT_FALSE(fs::exists(game_ / "Data" / "big.MPQ"));
}

// A broken install is repaired whatever is missing, the client itself
// included; a folder that holds none of the listed files is no game folder
// and is refused untouched.
TEST_F(Operations, RepairRefusesOnlyAFolderThatHoldsNoListedFile) {
  startFake();
  const std::string exe = "MZ client", proxy = "MZ proxy";
  // In each list only the first entry has a download_url, so the repair can succeed only if the
  // other files are already as listed. The Classic client launcher has an empty hash, so the two
  // bytes written for it below are accepted.
  const json tbcFiles = {
      {{"file_path", "WoW.exe"}, {"file_hash", sha256Hex(exe)}, {"file_size", exe.size()}, {"download_url", fake_->url("/files/wow")}},
      {{"file_path", "Data/common.MPQ"}, {"file_hash", sha256Hex("common")}, {"file_size", 6}},
      {{"file_path", "Data/koKR/expansion-locale-koKR.MPQ"}, {"file_hash", sha256Hex("locale")}, {"file_size", 6}}};
  const json classicFiles = {
      {{"file_path", "Proxy/HermesProxy.exe"}, {"file_hash", sha256Hex(proxy)}, {"file_size", proxy.size()},
       {"download_url", fake_->url("/files/proxy")}},
      {{"file_path", "Proxy/Launcher/Arctium WoW Launcher.exe"}, {"file_hash", ""}, {"file_size", 0}},
      {{"file_path", "_classic_/Utils/LOCALES/KO.PAK"}, {"file_hash", sha256Hex("ko")}, {"file_size", 2}},
      {{"file_path", "data/data/data.000"}, {"file_hash", sha256Hex("data")}, {"file_size", 4}}};
  for (const auto& [type, files] : {std::pair{"tbc", tbcFiles}, std::pair{"classic", classicFiles}}) {
    fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=" + type,
              Reply::json(json({{"success", true}, {"files", files}}).dump()));
    fake_->on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=" + type, Reply::json(R"({"success":true})"));
  }
  fake_->on("/files/wow", Reply::bytes(exe));
  fake_->on("/files/proxy", Reply::bytes(proxy));

  const fs::path noExe = web_.dir() / "no exe";
  writeFile(noExe / "Data" / "common.MPQ", "common");
  writeFile(noExe / "Data" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
  const fs::path noProxy = web_.dir() / "no proxy";
  writeFile(noProxy / "Proxy" / "Launcher" / "Arctium WoW Launcher.exe", "MZ");
  writeFile(noProxy / "_classic_" / "Utils" / "LOCALES" / "KO.PAK", "ko");
  writeFile(noProxy / "data" / "data" / "data.000", "data");
  const fs::path home = web_.dir() / "home";
  writeFile(home / "notes.txt", "my notes");
  // The folder is called Data as in a real client, but nothing in it is a listed file. A matching
  // folder name alone must not make this a game folder.
  writeFile(home / "Data" / "photos" / "cat.jpg", "a cat");
  const fs::path empty = web_.dir() / "empty";
  fs::create_directories(empty);
  startWeb();

  EXPECT_EQ(call("RepairFiles", {noExe.string(), "tbc"}), json({{"result", nullptr}}));
  EXPECT_EQ(readFile(noExe / "WoW.exe"), exe);
  EXPECT_EQ(call("RepairFiles", {noProxy.string(), "classic"}), json({{"result", nullptr}}));
  EXPECT_EQ(readFile(noProxy / "Proxy" / "HermesProxy.exe"), proxy);

  // Takes a picture of a folder tree: relative path to file content, or the word "folder" for a
  // directory. Comparing two of them reveals added, removed, moved or changed files as well as new
  // empty folders.
  const auto contents = [](const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      out[e.path().lexically_relative(root).generic_string()] = e.is_directory() ? "folder" : readFile(e.path());
    }
    return out;
  };
  // Forgets the downloads of the two repairs above, so that the check after the loop sees just
  // what the refused calls requested.
  fake_->clearRequests();
  for (const auto& [folder, type] : {std::pair{home, "tbc"}, std::pair{home, "classic"}, std::pair{empty, "tbc"}}) {
    SCOPED_TRACE(folder.string() + " " + type);
    const auto before = contents(folder);
    EXPECT_EQ(call("RepairFiles", {folder.string(), type}), json({{"error", "게임 폴더가 아닙니다: " + folder.string()}}));
    EXPECT_EQ(contents(folder), before);
  }
  // Requests for the manifest are allowed here; what must not happen is a download, that is a path
  // starting with "/files/".
  for (const auto& r : fake_->requests()) EXPECT_EQ(r.path.rfind("/files/", 0), std::string::npos) << r.target;
  EXPECT_EQ(web_.stop(), 0);
}

// Two repairs of one folder at once (a reload of the page, a second tab, the
// start-up check meeting the user's): the second waits for the first and
// finds what it left, so the folder ends as the manifest says, both answer,
// and no temporary file remains.
TEST_F(Operations, ConcurrentRepairsOfOneFolderLeaveItAsListed) {
  startFake();
  // The ending makes the lengths 98307 and 65539 bytes, each 3 bytes over a multiple of 8 KiB, so
  // the last piece of a download is a short one.
  const std::string a = std::string(96 * 1024, 'a') + "end", b = std::string(64 * 1024, 'b') + "end";
  const json manifest = {
      {"success", true},
      {"files",
       {{{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
        {{"file_path", "Data/common.MPQ"}, {"file_hash", sha256Hex("common")}, {"file_size", 6}},
        {{"file_path", "Data/koKR/expansion-locale-koKR.MPQ"}, {"file_hash", sha256Hex("locale")}, {"file_size", 6}},
        {{"file_path", "Data/a.MPQ"}, {"file_hash", sha256Hex(a)}, {"file_size", a.size()}, {"download_url", fake_->url("/files/a")}},
        {{"file_path", "Data/b.MPQ"}, {"file_hash", sha256Hex(b)}, {"file_size", b.size()}, {"download_url", fake_->url("/files/b")}}}}};
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::json(manifest.dump()));
  fake_->on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=tbc", Reply::json(R"({"success":true})"));
  // Slow enough that the two runs' downloads would overlap.
  fake_->on("/files/a", Reply::slow(a, 8 * 1024, std::chrono::milliseconds(3)));
  fake_->on("/files/b", Reply::slow(b, 8 * 1024, std::chrono::milliseconds(3)));
  startWeb();

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Every round starts with one file missing and one damaged, so there is work to do each time
    // and not just in the first round.
    fs::remove(game_ / "Data" / "a.MPQ");
    writeFile(game_ / "Data" / "b.MPQ", "tampered");
    // Each thread writes its own element, and both are read only after the join, so no lock is
    // needed.
    json answers[2];
    // The same folder, spelled two ways.
    const std::string spellings[2] = {game_.string(), game_.string() + "/"};
    // The two calls run side by side and either may come first. The closing slash on one path must
    // not make the folder look like another one, or the repairs would not wait for each other.
    std::thread second([&] { answers[1] = call("RepairFiles", {spellings[1], "tbc"}); });
    answers[0] = call("RepairFiles", {spellings[0], "tbc"});
    second.join();
    EXPECT_EQ(answers[0], json({{"result", nullptr}}));
    EXPECT_EQ(answers[1], json({{"result", nullptr}}));
    // Compared by digest: a failure names the file, not 100 KiB of it.
    EXPECT_EQ(sha256Hex(readFile(game_ / "Data" / "a.MPQ")), sha256Hex(a)) << "Data/a.MPQ";
    EXPECT_EQ(sha256Hex(readFile(game_ / "Data" / "b.MPQ")), sha256Hex(b)) << "Data/b.MPQ";
    for (const auto& e : fs::recursive_directory_iterator(game_)) {
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
  // After all rounds the launcher's own check has to agree with the manifest as well.
  EXPECT_EQ(call("VerifyFiles", {game_.string(), "tbc"})["result"]["needs_repair"], false);
  EXPECT_EQ(web_.stop(), 0);
}

// While a repair holds the folder: the launch and the cache clearing answer
// at once that the folder is busy, the check answers, and the addon sync
// waits for the repair to end.
TEST_F(Operations, OperationsMeetingARepairOfTheirFolder) {
  startFake();
  const std::string big(1 << 20, 'z'), addon = "addon lua";
  const json manifest = {{"success", true},
                         {"files",
                          {{{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
                           {{"file_path", "Data/big.MPQ"}, {"file_hash", sha256Hex(big)}, {"file_size", big.size()},
                            {"download_url", fake_->url("/files/big")}}}}};
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::json(manifest.dump()));
  fake_->on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=tbc", Reply::json(R"({"success":true})"));
  fake_->on("/files/big", Reply::stallBody(big, 4096, "application/octet-stream"));
  fake_->on(std::string(kAddons) + "?action=get_file_list&client_type=tbc",
            Reply::json(json({{"success", true},
                              {"files",
                               {{{"file_path", "Interface/AddOns/Ash/Ash.lua"}, {"file_hash", sha256Hex(addon)},
                                 {"file_size", addon.size()}, {"download_url", fake_->url("/files/addon")}}}}})
                            .dump()));
  fake_->on("/files/addon", Reply::bytes(addon));
  writeFile(game_ / "Cache" / "x.wdb", "cache");
  startWeb();
  EventStream events(web_.port(), web_.key());

  // Written by the threads below and read only after these have been joined.
  json repaired, synced;
  std::thread repair([&] { repaired = call("RepairFiles", {game_.string(), "tbc"}); });
  // The first progress event shows that the repair is in its download and so holds the folder.
  // Without this wait the calls below could run before the repair has begun.
  events.waitFor("repair:progress");
  ASSERT_FALSE(events.named("repair:progress").empty());

  const json busy = {{"error", "게임 폴더에서 다른 작업이 진행 중입니다. 잠시 후 다시 시도하세요: " + game_.string()}};
  EXPECT_EQ(call("ClearCache", {game_.string(), "tbc"}), busy);
  EXPECT_EQ(readFile(game_ / "Cache" / "x.wdb"), "cache");
  EXPECT_EQ(call("LaunchGame", {game_.string()}), busy);
  // The launch is refused before it writes anything. Otherwise the realm file would be there,
  // since a launch writes it even for a folder without a client.
  EXPECT_FALSE(fs::exists(game_ / "WTF" / "Config.wtf"));
  // The check does not wait and is not refused; two is the number of entries in the manifest.
  EXPECT_EQ(call("VerifyFiles", {game_.string(), "tbc"})["result"]["total_files"], 2);
  std::thread sync([&] { synced = call("SyncAddons", {game_.string(), "tbc"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a sync that did not wait to be done
  EXPECT_FALSE(fs::exists(game_ / "Interface" / "AddOns" / "Ash" / "Ash.lua"));

  // Ends the stalled reply without the rest of the file, so the repair fails with a download
  // error. The addon sync must then go on: the folder is given free after a failed repair too.
  fake_->releaseStalls();
  repair.join();
  sync.join();
  ASSERT_TRUE(repaired.contains("error")) << repaired.dump();
  EXPECT_EQ(repaired["error"].get<std::string>().rfind("파일 다운로드 실패 Data/big.MPQ: ", 0), 0u) << repaired.dump();
  EXPECT_EQ(synced, json({{"result", nullptr}}));
  EXPECT_EQ(readFile(game_ / "Interface" / "AddOns" / "Ash" / "Ash.lua"), addon);
  // The same call that was refused as busy now succeeds, so neither the repair nor the sync still
  // holds the folder.
  EXPECT_EQ(call("ClearCache", {game_.string(), "tbc"}), json({{"result", nullptr}}));
  EXPECT_FALSE(fs::exists(game_ / "Cache" / "x.wdb"));
  // The refused launch was dropped and not kept for later, so the client has not been started.
  EXPECT_FALSE(fs::exists(game_ / "launched.txt"));
  EXPECT_EQ(web_.stop(), 0);
}

TEST_F(Operations, UpdateProgressEventsAndFailure) {
  startFake();
  const std::string payload(1000, 'u');
  fake_->on("/update/new.exe", Reply::bytes(payload));
  fake_->on("/update/unsized.exe", Reply::bytes(payload, false));
  startWeb();
  EventStream events(web_.port(), web_.key());

  // The first two hex digits of the right digest are replaced, which keeps the length valid but
  // makes the comparison fail. The whole file is downloaded first, so the progress events can be
  // checked although the update itself ends in an error.
  json failed = call("ApplyUpdate", {fake_->url("/update/new.exe"), "00" + sha256Hex(payload).substr(2)});
  ASSERT_TRUE(failed.contains("error")) << failed.dump();
  // Compares just the named fields, because the speed sent along with them differs from run to
  // run.
  ASSERT_TRUE(events.waitForFields("update:progress", json({{"downloaded", 1000}, {"total", 1000}})));
  auto progress = events.named("update:progress");
  const json last = progress.back().data;
  EXPECT_TRUE(EventStream::holds(last, json({{"downloaded", 1000}, {"total", 1000}}))) << last.dump();
  // Speed and time left ride along; no time is guessed from a moment's data.
  EXPECT_TRUE(last["bytes_per_second"].is_number()) << last.dump();
  EXPECT_TRUE(last["seconds_left"].is_null()) << last.dump();
  EXPECT_TRUE(logHas("[INFO]  업데이트 다운로드 시작"));
  EXPECT_EQ(logLines("[INFO]  업데이트 다운로드: 100%").size(), 1u);
  EXPECT_TRUE(logHas("[ERROR] 업데이트 실패: " + failed["error"].get<std::string>()));
  // The rejected download must not stay behind next to the launcher.
  EXPECT_FALSE(fs::exists(web_.dir() / "Quorvane_new.exe"));

  // Without an announced length only the 0 % step is logged and "total" is -1;
  // an empty expected hash never matches.
  json unsized = call("ApplyUpdate", {fake_->url("/update/unsized.exe"), ""});
  ASSERT_TRUE(unsized.contains("error")) << unsized.dump();
  ASSERT_TRUE(events.waitForFields("update:progress", json({{"downloaded", 1000}, {"total", -1}})));
  EXPECT_TRUE(EventStream::holds(events.named("update:progress").back().data,
                                 json({{"downloaded", 1000}, {"total", -1}})));
  // The log covers both downloads, so the count of one includes the first, whose length was known.
  EXPECT_EQ(logLines("[INFO]  업데이트 다운로드: 0%").size(), 1u);
  EXPECT_EQ(web_.stop(), 0);  // the process survived both failures
}

// Sends many kinds of operation at once, some changing the session, the settings or the game
// folder while others read them. The results depend on the order in which they happen to run, for
// example whether Logout comes before GetFriends, so only the status of each answer is checked.
TEST_F(Operations, ConcurrentCallsOfEveryKind) {
  startFake();
  fake_->on(std::string(kAuth), Reply::json(R"({"success":true,"account_id":1,"username":"u","session_token":"t"})"));
  fake_->on(std::string(kV2), Reply::json(R"({"success":true,"status":"online","online":true})"));
  fake_->on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc",
            Reply::json(json({{"success", true},
                              {"files", {{{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
                                         {{"file_path", "Data/x.MPQ"}, {"file_hash", sha256Hex("x")}, {"file_size", 1},
                                          {"download_url", fake_->url("/files/x")}}}}})
                            .dump()));
  fake_->on("/files/x", Reply::bytes("x"));
  startWeb();
  const std::vector<std::pair<std::string, json>> calls = {
      {"Login", {"u", "p", "tbc"}},
      {"GetServerStatus", json::array()},
      {"VerifyFiles", {game_.string(), "tbc"}},
      {"RepairFiles", {game_.string(), "tbc"}},
      {"GetFriends", json::array()},
      {"GetAccountInfo", json::array()},
      {"Logout", json::array()},
      {"RestoreSession", {"t2", 2}},
      {"GetNotices", json::array()},
      {"SaveSettings", {{{"game_path", "g"}}}},
      {"LoadSettings", json::array()},
      {"GetRecentLogs", json::array()},
      {"IsGameRunning", json::array()},
  };
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int round = 0; round < 4; ++round) {
    for (const auto& [op, args] : calls) {
      // Copies the operation and its arguments, because the thread goes on after the loop step
      // whose names they are. The threads can share web_, since each call makes its own HTTP
      // client and only reads the port and the key.
      threads.emplace_back([&, op = op, args = args] {
        auto [status, body] = web_.call(op, args.dump());
        if (status == 200) {
          ++answered;
        } else {
          ADD_FAILURE() << op << " answered " << status << " " << body.dump();
        }
      });
    }
  }
  // Join before stopping: a call cut off by the close would come back with status 0 and be counted
  // as a failure.
  for (auto& t : threads) t.join();
  // Four rounds of 13 operations make 52 answers.
  EXPECT_EQ(answered, static_cast<int>(4 * calls.size()));
  int code = web_.stop();
  EXPECT_EQ(code, 0) << web_.output();  // a sanitizer report would change the exit code
}

}  // namespace
