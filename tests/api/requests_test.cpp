// What each call puts on the wire: method, path and query, the header set
// with the names as they are spelled on the wire, and the exact body bytes.
#include <gtest/gtest.h>

#include <map>

#include "api/api.hpp"
#include "config/constants.hpp"
#include "fakes/fake_server.hpp"

namespace {

using namespace qv::api;
using qv::fakes::FakeServer;
using qv::fakes::Reply;
using namespace std::chrono_literals;

// Each set contains the one before it. Key is Host and X-Api-Key, Login adds Content-Type, and
// Session adds X-Session-Token as well.
enum class Headers { Key, Login, Session };

struct RequestCase {
  const char* name;
  std::function<void(const Endpoint&)> run;
  const char* method;
  // Includes the query in its escaped form, since it is compared with the raw request target.
  std::string target;  // after the API base path
  Headers headers;
  std::string token;   // for the session set
  std::string body;    // exact bytes; empty for GET
};

TEST(ApiRequests, EachCallSendsExactlyItsRequest) {
  // Three hundred characters, to show that a long token reaches the header uncut.
  const std::string longToken(300, 't');
  // Bodies list their keys alphabetically and keep Korean text as raw UTF-8. An empty client type
  // goes out as tbc, while the spaces in " ann " are kept. In a query a space becomes +, a slash
  // %2F, and other text is escaped byte by byte. The id 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so it arrives intact only if it stays an integer throughout.
  const RequestCase cases[] = {
      {"Login", [](auto& e) { Login(e, "ann", "pw", "classic"); }, "POST", "/launcher_auth.php", Headers::Login, "",
       R"({"action":"login","client_type":"classic","launcher_auth":true,"password":"pw","realm_id":2,"username":"ann"})"},
      {"Login with empty client type", [](auto& e) { Login(e, " ann ", "p\"w\\ 비밀", ""); }, "POST",
       "/launcher_auth.php", Headers::Login, "",
       "{\"action\":\"login\",\"client_type\":\"tbc\",\"launcher_auth\":true,\"password\":\"p\\\"w\\\\ 비밀\","
       "\"realm_id\":2,\"username\":\" ann \"}"},
      {"Logout", [](auto& e) { Logout(e, "tok"); }, "POST", "/launcher_auth.php", Headers::Session, "tok",
       R"({"action":"logout"})"},
      {"UpdateClientType", [](auto& e) { UpdateClientType(e, "tok", "tbc"); }, "POST", "/launcher_auth.php",
       Headers::Session, "tok", R"({"action":"update_client_type","client_type":"tbc"})"},
      {"GetAccountInfo with empty token", [](auto& e) { GetAccountInfo(e, ""); }, "GET",
       "/launcher_v2.php?action=get_account_info", Headers::Session, "", ""},
      {"GetNotifications", [](auto& e) { GetNotifications(e, "tok"); }, "POST",
       "/launcher_v2.php?action=get_notifications", Headers::Session, "tok", R"({"action":"get_notifications"})"},
      {"GetFriends", [&](auto& e) { GetFriends(e, longToken); }, "GET", "/launcher_v2.php?action=friends_list",
       Headers::Session, longToken, ""},
      {"AddFriend", [](auto& e) { AddFriend(e, "tok", "Bob & 앨리스"); }, "POST",
       "/launcher_v2.php?action=friends_add", Headers::Session, "tok", R"({"target":"Bob & 앨리스"})"},
      {"RespondFriend", [](auto& e) { RespondFriend(e, "tok", 17, false); }, "POST",
       "/launcher_v2.php?action=friends_respond", Headers::Session, "tok", R"({"accept":false,"friend_id":17})"},
      {"RemoveFriend", [](auto& e) { RemoveFriend(e, "tok", 9007199254740993); }, "POST",
       "/launcher_v2.php?action=friends_remove", Headers::Session, "tok", R"({"friend_id":9007199254740993})"},
      {"GetServerStatus", [](auto& e) { GetServerStatus(e); }, "GET", "/launcher_v2.php?action=server_status",
       Headers::Key, "", ""},
      {"GetNotices", [](auto& e) { GetNotices(e); }, "GET", "/launcher_v2.php?action=get_notices", Headers::Key, "",
       ""},
      {"CheckLauncherUpdate", [](auto& e) { CheckLauncherUpdate(e, "3.5.10"); }, "GET",
       "/launcher_v2.php?action=check_quorvane_version&version=3.5.10", Headers::Key, "", ""},
      {"CheckLauncherUpdate escaped", [](auto& e) { CheckLauncherUpdate(e, "1.0 beta/2"); }, "GET",
       "/launcher_v2.php?action=check_quorvane_version&version=1.0+beta%2F2", Headers::Key, "", ""},
      {"GetManifest", [](auto& e) { GetManifest(e, "classic"); }, "GET",
       "/file_integrity.php?action=get_file_list&client_type=classic", Headers::Key, "", ""},
      {"GetManifest escaped", [](auto& e) { GetManifest(e, "a b&c"); }, "GET",
       "/file_integrity.php?action=get_file_list&client_type=a+b%26c", Headers::Key, "", ""},
      {"GetExcludePatterns", [](auto& e) { GetExcludePatterns(e, "tbc"); }, "GET",
       "/file_integrity.php?action=get_exclude_patterns&client_type=tbc", Headers::Key, "", ""},
      {"GetAddonManifest", [](auto& e) { GetAddonManifest(e, "클래식"); }, "GET",
       "/addon_manifest.php?action=get_file_list&client_type=%ED%81%B4%EB%9E%98%EC%8B%9D", Headers::Key, "", ""},
  };

  FakeServer server;
  // Replies are registered by path without the query, so one entry answers every action of that
  // script.
  for (const char* script : {"/launcher_auth.php", "/launcher_v2.php", "/file_integrity.php", "/addon_manifest.php"}) {
    server.on(std::string(qv::config::APIBasePath) + script, Reply::json(R"({"success":true})"));
  }
  const Endpoint endpoint{server.host(), 5s};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by all cases, so the record is emptied first; otherwise the count below
    // would include earlier calls.
    server.clearRequests();
    c.run(endpoint);
    // Stops the whole test on a wrong count, because lastRequest would then not describe this
    // case.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto req = server.lastRequest();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, std::string(qv::config::APIBasePath) + c.target);
    EXPECT_EQ(req.body, c.body);

    // The expected headers are built up from the case's set, starting with the two that every call
    // carries.
    std::map<std::string, std::string> want = {{"Host", server.host()},
                                               {"X-Api-Key", qv::config::APIKey}};
    // Content-Type follows the header set and not the method: GetAccountInfo is a GET without a
    // body and still sends it.
    if (c.headers != Headers::Key) want["Content-Type"] = "application/json";
    // With an empty token the header is still expected, with an empty value.
    if (c.headers == Headers::Session) want["X-Session-Token"] = c.token;
    // The length counts bytes, not characters, so each Hangul syllable in a body adds three. A GET
    // is expected to carry no Content-Length.
    if (std::string(c.method) == "POST") want["Content-Length"] = std::to_string(c.body.size());
    // Names compared with their spelling on the wire; nothing else may go out.
    std::map<std::string, std::string> got(req.headers.begin(), req.headers.end());
    // Map keys compare case-sensitively, so x-api-key in place of X-Api-Key fails here.
    EXPECT_EQ(got, want);
    // The map folds a repeated name into one entry; comparing the raw count catches a header sent
    // twice.
    EXPECT_EQ(req.headers.size(), want.size());
  }
}

// The type must match exactly: other letter case, a trailing space or an unknown name makes the
// call return without contacting the server. The count at the end covers all five attempts, since
// nothing clears it in between.
TEST(ApiRequests, UpdateClientTypeSendsNothingForOtherTypes) {
  FakeServer server;
  server.on(std::string(qv::config::APIBasePath) + "/launcher_auth.php", Reply::json(R"({"success":false})"));
  const Endpoint endpoint{server.host(), 5s};
  for (const char* type : {"", "TBC", "Classic", "tbc ", "wotlk"}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(UpdateClientType(endpoint, "tok", type));
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// The timeout, base path and redirect limit are spelled out as literals, so changing one of these
// build values fails here until the test is changed too. The URL also pins plain http as the
// default scheme.
TEST(ApiRequests, ShippedCallsUseTheBuildValues) {
  const Endpoint e = defaultEndpoint();
  EXPECT_EQ(e.domain, qv::config::ServerDomain);
  EXPECT_EQ(e.timeout, std::chrono::milliseconds(15000));
  EXPECT_EQ(baseURL(e), std::string("http://") + qv::config::ServerDomain + "/ashveil/api");
  EXPECT_EQ(MaxRedirects, 10);
}

}  // namespace
