// Replies whose strings hold broken characters: each broken character reads
// as U+FFFD and everything else of the reply still arrives, in every record
// kind, through the real calls.
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "call_table.hpp"
#include "config/constants.hpp"
#include "fakes/fake_server.hpp"

namespace {

using namespace qv::api;
using qv::fakes::FakeServer;
using qv::fakes::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* call;
  std::string body;
  std::vector<std::pair<std::string, json>> want;  // JSON pointer into what the page gets -> value
};

TEST(ApiBrokenText, BrokenCharactersCostOnlyThemselves) {
  const std::string friendOk = R"({"id":1,"char_name":"Kael","online":true})";
  const Case cases[] = {
      {"Login",
       R"({"success":true,"username":"A)" "\xFF" R"(nn","account_id":5,"session_token":"s"})",
       {{"/success", true}, {"/username", "A" + R + "nn"}, {"/account_id", 5}, {"/session_token", "s"}}},
      {"GetAccountInfo",
       R"({"success":true,"points":5,"account_status":"act)" "\xC0" R"(ive","unread_mail":2})",
       {{"/points", 5}, {"/account_status", "act" + R + "ive"}, {"/unread_mail", 2}}},
      {"GetNotifications",
       R"({"success":true,"items":[{"type":"mail","label":"\ud800","count":2},{"type":"attendance","count":1}]})",
       {{"/items/0/label", R}, {"/items/0/count", 2}, {"/items/1/type", "attendance"}, {"/attended_today", false}}},
      // One friend's name cut in the middle of a character, another with a
      // lone low surrogate: the lists stay whole.
      {"GetFriends",
       R"({"success":true,"friends":[)" + friendOk + R"(,{"id":2,"char_name":"X)" "\xED\x95" R"("},)" + friendOk +
           R"(],"received":[{"id":3,"username":"\udc00b"}]})",
       {{"/success", true},
        {"/friends/1/char_name", "X" + R},
        {"/friends/1/id", 2},
        {"/friends/2/char_name", "Kael"},
        {"/received/0/username", R + "b"}}},
      {"AddFriend", R"({"success":false,"message":"no )" "\x80\x80" R"(one"})",
       {{"/success", false}, {"/message", "no " + R + R + "one"}}},
      {"GetServerStatus",
       R"({"status":"online","online":true,"realm_name":"Ash)" "\xE9" R"(veil","uptime":{"text":"\ud83d\ud83d\ude00","seconds":9}})",
       {{"/status", "online"}, {"/realm_name", "Ash" + R + "veil"}, {"/uptime_text", R + "\xF0\x9F\x98\x80"},
        {"/uptime_seconds", 9}}},
      {"GetNotices",
       R"({"success":true,"notices":[{"id":1,"title":"T)" "\xED\xA0\x80" R"("},{"id":2,"title":"\\ud800"}]})",
       // An encoded surrogate is three broken bytes; an escaped backslash is no escape.
       {{"/0/title", "T" + R + R + R}, {"/1/id", 2}, {"/1/title", "\\ud800"}}},
      {"CheckLauncherUpdate",
       R"({"has_update":true,"version":"3.6.0","notes":"a)" "\xF4\x90\x80\x80" R"(b","file_size":10})",
       {{"/has_update", true}, {"/version", "3.6.0"}, {"/notes", "a" + R + R + R + R + "b"}, {"/file_size", 10}}},
      {"GetManifest",
       R"({"success":true,"files":[{"file_path":"Data/a.MPQ","description":"\uDE00)" "\xFE" R"("},{"file_path":"b.dll"}]})",
       {{"/0/file_path", "Data/a.MPQ"}, {"/0/description", R + R}, {"/1/file_path", "b.dll"}}},
      {"GetExcludePatterns",
       R"({"success":true,"patterns":[{"path_pattern":"WTF/","description":"\ud800\u0041"},{"path_pattern":"Inter)" "\xC3" R"(face/"}]})",
       {{"/0", "WTF/"}, {"/1", "Inter" + R + "face/"}}},
      {"GetAddonManifest",
       // U+D7FF, the last character before the surrogates, is kept.
       R"({"success":true,"files":[{"file_path":"Interface/AddOns/x/x.toc","description":")" "\xED\x9F\xBF\xFF" R"("}]})",
       {{"/0/file_path", "Interface/AddOns/x/x.toc"}, {"/0/description", "\xED\x9F\xBF" + R}}},
  };
  FakeServer server;
  const Endpoint endpoint{server.host(), 5s};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    for (const char* script : {"/launcher_auth.php", "/launcher_v2.php", "/file_integrity.php", "/addon_manifest.php"})
      server.on(std::string(qv::config::APIBasePath) + script, Reply::json(c.body));
    auto got = qv::api::testing::findCall(c.call).run(endpoint);
    ASSERT_FALSE(got.err) << got.err.message();
    for (const auto& [pointer, value] : c.want) {
      const json::json_pointer at(pointer);
      ASSERT_TRUE(got.value.contains(at)) << pointer;
      EXPECT_EQ(got.value[at], value) << pointer;
    }
    // What the page receives is always valid text.
    EXPECT_NO_THROW((void)got.value.dump());
  }
}

// Broken bytes outside any string are still malformed JSON: nothing is filled.
TEST(ApiBrokenText, BrokenBytesOutsideStringsAreStillMalformed) {
  FakeServer server;
  const Endpoint endpoint{server.host(), 5s};
  for (const std::string body : {"{\"success\":true,\xFF}", "\xEF\xBB\xBF\xFF{\"success\":true}", "\"\xFF"}) {
    SCOPED_TRACE(body);
    server.on(std::string(qv::config::APIBasePath) + "/launcher_v2.php", Reply::json(body));
    auto friends = GetFriends(endpoint, "t");
    ASSERT_TRUE(friends.err);
    EXPECT_EQ(friends.err.message().rfind("응답 파싱 실패: ", 0), 0u) << friends.err.message();
    EXPECT_EQ(json(friends.value), json(FriendsResult{}));
  }
}

}  // namespace
