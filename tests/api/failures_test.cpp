// Every failure kind for every call: no reply at all, a reply that is not
// JSON, and a reply in which the server refuses. Each call either passes the
// failure up unchanged, wraps it with its own text (cause kept), turns it into
// a fixed text, or ignores it, and returns its own fallback record.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "api/api.hpp"
#include "call_table.hpp"
#include "config/constants.hpp"
#include "fakes/fake_server.hpp"

namespace {

using namespace qv::api;
using namespace qv::api::testing;
using qv::fakes::FakeServer;
using qv::fakes::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

enum class Kind { Transport, Decode, Refusal };

enum class ErrShape {
  None,       // no error
  Unchanged,  // the failure's own error, not wrapped
  Wrapped,    // "<prefix>: <cause>", cause reachable
  Fixed,      // exactly `text`
};

struct FailureCase {
  const char* call;
  Kind kind;
  ErrShape shape;
  std::string text;  // the prefix for Wrapped, the whole text for Fixed
  json value;        // what the page would receive
};

// Fallback records as the page sees them.
const json kEmptyLogin = json(LoginResult{});
const json kEmptyAccount = json(AccountInfo{});
const json kEmptyFriends = json(FriendsResult{});
const json kEmptyAction = json(FriendActionResult{});
const json kEmptyUpdate = json(UpdateInfo{});
json notifications(bool success) {
  NotificationResult n;
  n.Success = success;
  n.AttendedToday = true;
  return json(n);
}
json offline() {
  ServerStatus s;
  s.Status = "offline";
  return json(s);
}

// One reply that every call reads as a refusal, with a little of each record.
const char* kRefusal =
    R"({"success":false,"message":"거부됨","online_players":5,"notices":[],)"
    R"("files":[{"file_path":"Data/a.mpq"}],"patterns":[{"path_pattern":"WTF/"},{"path_pattern":"*.log"}]})";

std::vector<FailureCase> cases() {
  const json empty = json::array();
  json refusedLogin = kEmptyLogin;
  refusedLogin["message"] = "거부됨";
  json refusedAction = kEmptyAction;
  refusedAction["message"] = "거부됨";
  ServerStatus five;
  five.OnlinePlayers = 5;
  return {
      // No usable reply.
      {"Login", Kind::Transport, ErrShape::Wrapped, "서버 연결 실패", kEmptyLogin},
      {"Logout", Kind::Transport, ErrShape::Unchanged, "", nullptr},
      {"UpdateClientType", Kind::Transport, ErrShape::Wrapped, "서버 연결 실패", nullptr},
      {"GetAccountInfo", Kind::Transport, ErrShape::Unchanged, "", kEmptyAccount},
      {"GetNotifications", Kind::Transport, ErrShape::Unchanged, "", json(NotificationResult{})},
      {"GetFriends", Kind::Transport, ErrShape::Wrapped, "서버 연결 실패", kEmptyFriends},
      {"AddFriend", Kind::Transport, ErrShape::Wrapped, "서버 연결 실패", kEmptyAction},
      {"RespondFriend", Kind::Transport, ErrShape::Wrapped, "서버 연결 실패", kEmptyAction},
      {"RemoveFriend", Kind::Transport, ErrShape::Wrapped, "서버 연결 실패", kEmptyAction},
      {"GetServerStatus", Kind::Transport, ErrShape::Unchanged, "", offline()},
      {"GetNotices", Kind::Transport, ErrShape::Unchanged, "", nullptr},
      {"CheckLauncherUpdate", Kind::Transport, ErrShape::Unchanged, "", kEmptyUpdate},
      {"GetManifest", Kind::Transport, ErrShape::Wrapped, "파일 목록 요청 실패", empty},
      {"GetExcludePatterns", Kind::Transport, ErrShape::Unchanged, "", empty},
      {"GetAddonManifest", Kind::Transport, ErrShape::Wrapped, "애드온 목록 요청 실패", empty},
      // An HTML error page with status 500.
      {"Login", Kind::Decode, ErrShape::Wrapped, "응답 파싱 실패", kEmptyLogin},
      {"Logout", Kind::Decode, ErrShape::None, "", nullptr},
      {"UpdateClientType", Kind::Decode, ErrShape::Fixed, "client_type 업데이트 실패: ", nullptr},
      {"GetAccountInfo", Kind::Decode, ErrShape::None, "", kEmptyAccount},
      {"GetNotifications", Kind::Decode, ErrShape::None, "", notifications(false)},
      {"GetFriends", Kind::Decode, ErrShape::Wrapped, "응답 파싱 실패", kEmptyFriends},
      {"AddFriend", Kind::Decode, ErrShape::None, "", kEmptyAction},
      {"RespondFriend", Kind::Decode, ErrShape::None, "", kEmptyAction},
      {"RemoveFriend", Kind::Decode, ErrShape::None, "", kEmptyAction},
      {"GetServerStatus", Kind::Decode, ErrShape::Unchanged, "", offline()},
      {"GetNotices", Kind::Decode, ErrShape::Unchanged, "", nullptr},
      {"CheckLauncherUpdate", Kind::Decode, ErrShape::None, "", kEmptyUpdate},
      {"GetManifest", Kind::Decode, ErrShape::Wrapped, "응답 파싱 실패", empty},
      {"GetExcludePatterns", Kind::Decode, ErrShape::None, "", empty},
      {"GetAddonManifest", Kind::Decode, ErrShape::Wrapped, "응답 파싱 실패", empty},
      // "success": false.
      {"Login", Kind::Refusal, ErrShape::None, "", refusedLogin},
      {"Logout", Kind::Refusal, ErrShape::None, "", nullptr},
      {"UpdateClientType", Kind::Refusal, ErrShape::Fixed, "client_type 업데이트 실패: 거부됨", nullptr},
      {"GetAccountInfo", Kind::Refusal, ErrShape::None, "", kEmptyAccount},
      {"GetNotifications", Kind::Refusal, ErrShape::None, "", notifications(false)},
      {"GetFriends", Kind::Refusal, ErrShape::None, "", kEmptyFriends},
      {"AddFriend", Kind::Refusal, ErrShape::None, "", refusedAction},
      {"RespondFriend", Kind::Refusal, ErrShape::None, "", refusedAction},
      {"RemoveFriend", Kind::Refusal, ErrShape::None, "", refusedAction},
      {"GetServerStatus", Kind::Refusal, ErrShape::None, "", json(five)},
      {"GetNotices", Kind::Refusal, ErrShape::None, "", empty},
      {"CheckLauncherUpdate", Kind::Refusal, ErrShape::None, "", kEmptyUpdate},
      {"GetManifest", Kind::Refusal, ErrShape::Fixed, "서버 오류: 파일 목록을 가져올 수 없습니다", empty},
      {"GetExcludePatterns", Kind::Refusal, ErrShape::None, "", json({"WTF/", "*.log"})},
      {"GetAddonManifest", Kind::Refusal, ErrShape::Fixed, "서버 오류: 애드온 목록을 가져올 수 없습니다", empty},
  };
}

void scriptAll(FakeServer& server, const Reply& reply) {
  for (const char* script : {"/launcher_auth.php", "/launcher_v2.php", "/file_integrity.php", "/addon_manifest.php"}) {
    server.on(std::string(qv::config::APIBasePath) + script, reply);
  }
}

TEST(ApiFailures, EachKindForEachCall) {
  FakeServer decodeServer;
  scriptAll(decodeServer, Reply::html("<html><body>500 Internal Server Error</body></html>", 500));
  FakeServer refusalServer;
  scriptAll(refusalServer, Reply::json(kRefusal));
  int closedPort;
  {
    FakeServer gone;
    closedPort = gone.port();
  }

  for (const auto& c : cases()) {
    const char* kinds[] = {"transport", "decode", "refusal"};
    SCOPED_TRACE(std::string(c.call) + " / " + kinds[static_cast<int>(c.kind)]);
    Endpoint e{"", 5s};
    switch (c.kind) {
      case Kind::Transport: e.domain = "127.0.0.1:" + std::to_string(closedPort); break;
      case Kind::Decode: e.domain = decodeServer.host(); break;
      case Kind::Refusal: e.domain = refusalServer.host(); break;
    }
    const Outcome got = findCall(c.call).run(e);

    EXPECT_EQ(got.value, c.value) << got.value.dump();
    const std::string& msg = got.err.message();
    switch (c.shape) {
      case ErrShape::None:
        EXPECT_FALSE(got.err) << msg;
        break;
      case ErrShape::Unchanged:
        ASSERT_TRUE(got.err);
        EXPECT_EQ(got.err.cause(), nullptr) << msg;
        EXPECT_FALSE(msg.empty());
        // Not one of our Korean wrappers: the library's own words.
        EXPECT_EQ(msg.find("실패"), std::string::npos) << msg;
        break;
      case ErrShape::Wrapped:
        ASSERT_TRUE(got.err);
        ASSERT_NE(got.err.cause(), nullptr) << msg;
        EXPECT_FALSE(got.err.cause()->message().empty());
        EXPECT_EQ(msg, c.text + ": " + got.err.cause()->message());
        break;
      case ErrShape::Fixed:
        ASSERT_TRUE(got.err);
        EXPECT_EQ(msg, c.text);
        break;
    }
  }
}

// The status code is never looked at: a JSON body is read the same way
// whatever status carries it.
TEST(ApiFailures, StatusCodeIsIgnored) {
  for (int status : {200, 404, 500, 503}) {
    SCOPED_TRACE(status);
    FakeServer server;
    scriptAll(server,
              Reply::json(R"({"success":true,"points":12,"files":[{"file_path":"Wow.exe","file_size":3}]})", status));
    const Endpoint e{server.host(), 5s};
    auto info = GetAccountInfo(e, "t");
    EXPECT_FALSE(info.err);
    EXPECT_TRUE(info.value.Success);
    EXPECT_EQ(info.value.Points, 12);
    auto files = GetManifest(e, "tbc");
    ASSERT_FALSE(files.err) << files.err.message();
    ASSERT_EQ(files.value.size(), 1u);
    EXPECT_EQ(files.value[0].FilePath, "Wow.exe");
  }
}

// Broken or overlong exchanges are transport failures, with a limit short
// enough for tests in place of the shipped 15 seconds.
TEST(ApiFailures, BrokenExchangesAreTransportFailures) {
  FakeServer server;
  const std::string base = qv::config::APIBasePath;
  const std::string full = R"({"success":true,"files":[{"file_path":"a","file_size":1}]})";
  server.on(base + "/file_integrity.php?client_type=silent", Reply::neverAnswer());
  server.on(base + "/file_integrity.php?client_type=stall", Reply::stallBody(full, 10));
  server.on(base + "/file_integrity.php?client_type=cut", Reply::cutOff(full, 10));
  server.on(base + "/file_integrity.php?client_type=loop", Reply::redirect(base + "/file_integrity.php?client_type=loop"));
  server.on(base + "/end.php", Reply::json(full));
  server.redirectChain(base + "/file_integrity.php?client_type=ten", 10, base + "/end.php");
  server.redirectChain(base + "/file_integrity.php?client_type=eleven", 11, base + "/end.php");
  const Endpoint e{server.host(), 400ms};

  for (const char* type : {"silent", "stall", "cut", "loop", "eleven"}) {
    SCOPED_TRACE(type);
    auto r = GetManifest(e, type);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind("파일 목록 요청 실패: ", 0), 0u) << r.err.message();
  }
  auto ten = GetManifest(e, "ten");
  EXPECT_FALSE(ten.err) << ten.err.message();
  EXPECT_EQ(ten.value.size(), 1u);

  // A session call whose reply never comes fails as a transport failure too.
  server.on(base + "/launcher_v2.php", Reply::neverAnswer());
  auto info = GetAccountInfo(e, "t");
  EXPECT_TRUE(info.err);
  EXPECT_EQ(json(info.value), kEmptyAccount);
}

// Logout waits for a reply to arrive but never reads its body.
TEST(ApiFailures, LogoutDoesNotReadTheReply) {
  FakeServer server;
  server.on(std::string(qv::config::APIBasePath) + "/launcher_auth.php",
            Reply::stallBody(R"({"success":false,"message":"never read"})", 0));
  // A limit the call would hit if it waited for the body.
  EXPECT_FALSE(Logout(Endpoint{server.host(), 3s}, "t"));

  server.on(std::string(qv::config::APIBasePath) + "/launcher_auth.php", Reply::json(R"({"success":false})", 500));
  EXPECT_FALSE(Logout(Endpoint{server.host(), 3s}, "t"));
}

// A stop request (the launcher closing) ends a call that waits on a silent
// server long before its own limit.
TEST(ApiFailures, StopEndsAWaitingCall) {
  FakeServer server;
  server.on(std::string(qv::config::APIBasePath) + "/launcher_v2.php", Reply::neverAnswer());
  std::stop_source closing;
  Endpoint e{server.host(), 60s};
  e.stop = closing.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    closing.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto status = GetServerStatus(e);
  stopper.join();
  EXPECT_TRUE(status.err);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
