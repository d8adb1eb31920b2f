// What the calls make of the replies: lenient decoding into each record,
// the values the launcher computes itself, and the null-versus-empty lists
// that the page can tell apart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/api.hpp"
#include "config/constants.hpp"
#include "fakes/fake_server.hpp"

namespace {

using namespace qv::api;
using qv::fakes::FakeServer;
using qv::fakes::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs the launcher's server calls against a FakeServer and checks the records they return, often
// as the JSON the page receives. A test scripts a reply with answer(), passes endpoint() to the
// call, then compares the result, so the script has to be in place before the call. Each test gets
// a new fixture and with it a new server. Within a test, a later answer() takes the place of the
// earlier one, which the case tables depend on.
class ApiCalls : public ::testing::Test {
 protected:
  // Every script answers `body`.
  void answer(const std::string& body, int status = 200) {
    for (const char* script : {"/launcher_auth.php", "/launcher_v2.php", "/file_integrity.php", "/addon_manifest.php"}) {
      server.on(std::string(qv::config::APIBasePath) + script, Reply::json(body, status));
    }
  }
  Endpoint endpoint() const { return {server.host(), 5s}; }

  FakeServer server;
};

// The decoder's rules, seen through the records of real calls.
TEST_F(ApiCalls, LenientDecoding) {
  struct Case {
    const char* name;
    std::string body;
    bool loginFails;  // Login reports decode errors; the values below are then empty
    json login;       // the fields checked when it does not fail
  };
  // The int64 limits are exact: 9223372036854775807 decodes, while 9223372036854775808, one above
  // it, is an error and not a wrapped or rounded number. 1.0 and 1e3 fail although their values
  // are whole, because the way a number is written decides. Text after a complete object does no
  // harm, but an object that breaks off fails.
  const Case cases[] = {
      {"exact keys", R"({"success":true,"message":"hi","account_id":7,"username":"Ann","gmlevel":3,"session_token":"s"})",
       false, {{"success", true}, {"account_id", 7}, {"gmlevel", 3}, {"session_token", "s"}}},
      {"keys in other letter case", R"({"SUCCESS":true,"Account_ID":7,"UserName":"Ann"})", false,
       {{"success", true}, {"account_id", 7}, {"username", "Ann"}}},
      {"exact key preferred to a folded one", R"({"Username":"folded","username":"exact"})", false,
       {{"username", "exact"}}},
      {"trailing garbage ignored", R"({"success":true,"account_id":1} trailing <html>)", false,
       {{"success", true}, {"account_id", 1}}},
      {"null leaves zero", R"({"success":null,"message":null,"account_id":null})", false,
       {{"success", false}, {"message", ""}, {"account_id", 0}}},
      {"unknown keys ignored", R"({"extra":{"deep":[1,2]},"account_id":2})", false, {{"account_id", 2}}},
      {"largest int64", R"({"account_id":9223372036854775807})", false, {{"account_id", INT64_MAX}}},
      {"smallest int64", R"({"account_id":-9223372036854775808})", false, {{"account_id", INT64_MIN}}},
      {"int64 overflow", R"({"success":true,"account_id":9223372036854775808})", true, {}},
      {"1.0 for an integer", R"({"success":true,"account_id":1.0})", true, {}},
      {"exponent for an integer", R"({"account_id":1e3})", true, {}},
      {"string for an integer", R"({"success":true,"account_id":"7"})", true, {}},
      {"number for a bool", R"({"success":1})", true, {}},
      {"empty body", "", true, {}},
      {"only blanks", "  \r\n ", true, {}},
      {"truncated", R"({"success":true,"account_id":)", true, {}},
      {"an array", R"([{"success":true}])", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body);
    auto r = Login(endpoint(), "u", "p", "tbc");
    const json got = json(r.value);
    if (c.loginFails) {
      ASSERT_TRUE(r.err);
      // rfind with position 0 can match only at the start, so this is a prefix test; the words
      // after the prefix are not pinned down.
      EXPECT_EQ(r.err.message().rfind("응답 파싱 실패: ", 0), 0u) << r.err.message();
      EXPECT_EQ(got, json(LoginResult{}));  // nothing half-filled reaches the caller
    } else {
      ASSERT_FALSE(r.err) << r.err.message();
      // Compares only the keys the row lists. got is const, and operator[] on a const json needs
      // the key to exist, so a row may name only keys that LoginResult writes.
      for (const auto& [key, want] : c.login.items()) EXPECT_EQ(got[key], want) << key;
    }
  }
}

// Where a decode error is ignored, the record keeps what did decode.
TEST_F(ApiCalls, IgnoredDecodeErrorsKeepTheRest) {
  // points is a string where a number is expected. It stays 0, yet unread_mail and the keys after
  // it still arrive, so one bad value does not stop the decoding.
  answer(R"({"success":true,"points":"100","unread_mail":3,"last_login":"2026-12-01 10:00:00","account_status":"active"})");
  auto info = GetAccountInfo(endpoint(), "t");
  ASSERT_FALSE(info.err);
  // Compares the whole object, so a key added to or dropped from AccountInfo's JSON fails here
  // too. The extra parentheses keep the preprocessor from splitting the braced list into macro
  // arguments at its commas.
  EXPECT_EQ(json(info.value), (json{{"success", true},
                                    {"points", 0},
                                    {"unread_mail", 3},
                                    {"last_login", "2026-12-01 10:00:00"},
                                    {"account_status", "active"}}));

  // A wrongly typed flag in an update reply does not lose the download.
  answer(R"({"has_update":true,"version":"3.6.0","file_size":"big","download_url":"/files/Q.exe","file_hash":"AB"})");
  auto update = CheckLauncherUpdate(endpoint(), "3.5.10");
  ASSERT_FALSE(update.err);
  EXPECT_TRUE(update.value.HasUpdate);
  EXPECT_EQ(update.value.FileSize, 0);
  EXPECT_EQ(update.value.DownloadURL, "http://" + server.host() + "/files/Q.exe");
}

TEST_F(ApiCalls, AttendedTodayComesFromTheItems) {
  struct Case {
    const char* name;
    std::string body;
    bool attended;
  };
  // In several rows the reply's own attended_today says the opposite of what is expected, which
  // shows that the flag is not used: an item whose type is exactly "attendance" makes the result
  // false. "Attendance", or "attendance " with a trailing space, does not count, and a reply
  // without items gives true.
  const Case cases[] = {
      {"no items", R"({"success":true,"attended_today":false})", true},
      {"null items", R"({"success":true,"items":null,"attended_today":false})", true},
      {"other kinds only", R"({"items":[{"type":"mail","count":2},{"type":"friends"}],"attended_today":false})", true},
      {"open attendance", R"({"items":[{"type":"mail"},{"type":"attendance","count":1}],"attended_today":true})",
       false},
      {"kind compared exactly", R"({"items":[{"type":"Attendance"},{"type":"attendance "}]})", true},
      {"not JSON", "<html></html>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body);
    auto r = GetNotifications(endpoint(), "t");
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value.AttendedToday, c.attended);
    EXPECT_EQ(json(r.value)["attended_today"], c.attended);
  }
}

TEST_F(ApiCalls, ServerStatusIsFlattened) {
  // Values sit in nested groups and come out under flat keys, for example uptime.seconds 3600 as
  // uptime_seconds and rates.exp 3 as exp_rate. The false success neither makes the call fail nor
  // appears in the result.
  answer(R"({"success":false,"status":"online","online":true,"maintenance":false,"online_players":5,
             "realm_name":"Ashveil","uptime":{"seconds":3600,"text":"1시간"},"peak":{"all_time":321},
             "capacity":{"percent":87.5},"performance":{"avg_ping":42},"version":{"core":"r1234"},
             "rates":{"exp":3}})");
  auto r = GetServerStatus(endpoint());
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(json(r.value), (json{{"status", "online"},
                                 {"online", true},
                                 {"maintenance", false},
                                 {"online_players", 5},
                                 {"realm_name", "Ashveil"},
                                 {"uptime_text", "1시간"},
                                 {"uptime_seconds", 3600},
                                 {"peak_all_time", 321},
                                 {"capacity_pct", 87.5},
                                 {"avg_ping", 42},
                                 {"core_version", "r1234"},
                                 {"exp_rate", 3}}));

  // An empty reply object is all zero, with an empty status rather than "offline".
  answer("{}");
  r = GetServerStatus(endpoint());
  ASSERT_FALSE(r.err);
  EXPECT_EQ(json(r.value), json(ServerStatus{}));

  // A wrongly typed nested value fails the whole call as "offline".
  answer(R"({"status":"online","online":true,"uptime":{"seconds":"long"}})");
  // online was true in the reply, but what was read is dropped in favour of an offline record,
  // unlike GetAccountInfo, which keeps what it could read.
  r = GetServerStatus(endpoint());
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.value.Status, "offline");
  EXPECT_FALSE(r.value.Online);
}

TEST_F(ApiCalls, UpdateDownloadURL) {
  struct Case {
    const char* name;
    bool hasUpdate;
    std::string url;
    std::string want;  // "@" stands for "http://" + the server domain
  };
  // The path is completed when has_update is true and it begins with a slash. "files/Q.exe" has no
  // leading slash and stays as it is, as do the absolute and the empty URL.
  const Case cases[] = {
      {"bare path completed", true, "/ashveil/files/Quorvane.exe", "@/ashveil/files/Quorvane.exe"},
      {"absolute kept", true, "https://cdn.example/Q.exe", "https://cdn.example/Q.exe"},
      {"relative kept", true, "files/Q.exe", "files/Q.exe"},
      {"empty kept", true, "", ""},
      {"no update keeps a bare path", false, "/ashveil/files/Quorvane.exe", "/ashveil/files/Quorvane.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(json{{"has_update", c.hasUpdate}, {"download_url", c.url}}.dump());
    auto r = CheckLauncherUpdate(endpoint(), "3.5.10");
    ASSERT_FALSE(r.err);
    std::string want = c.want;
    if (!want.empty() && want[0] == '@') want = "http://" + server.host() + want.substr(1);
    EXPECT_EQ(r.value.DownloadURL, want);
  }
}

// null and [] are different things for the page.
TEST_F(ApiCalls, AbsentListsStayAbsentAndEmptyListsStayEmpty) {
  answer(R"({"success":true,"friends":[{"id":1,"char_name":"Kael","online":true,"last_seen":1700000000}]})");
  auto friends = GetFriends(endpoint(), "t");
  ASSERT_FALSE(friends.err);
  json f = json(friends.value);
  EXPECT_EQ(f["friends"].size(), 1u);
  EXPECT_EQ(f["friends"][0]["last_seen"], 1700000000);
  EXPECT_TRUE(f["received"].is_null());
  EXPECT_TRUE(f["sent"].is_null());

  answer(R"({"success":true,"friends":[],"received":null})");
  f = json(GetFriends(endpoint(), "t").value);
  EXPECT_EQ(f["friends"], json::array());
  EXPECT_TRUE(f["received"].is_null());

  answer(R"({"success":true})");
  auto notices = GetNotices(endpoint());
  ASSERT_FALSE(notices.err);
  EXPECT_FALSE(notices.value.has_value());
  EXPECT_TRUE(json(optionalListJson(notices.value)).is_null());

  // success is false, but the list is still handed over: GetNotices goes by the presence of
  // notices, not by the flag.
  answer(R"({"success":false,"notices":[]})");
  notices = GetNotices(endpoint());
  ASSERT_TRUE(notices.value.has_value());
  EXPECT_TRUE(notices.value->empty());

  answer(R"({"notices":[{"id":2,"title":"B","notice_type":"critical"},{"id":1,"title":"A","url":"http://x/1"}]})");
  notices = GetNotices(endpoint());
  ASSERT_TRUE(notices.value.has_value());
  ASSERT_EQ(notices.value->size(), 2u);
  EXPECT_EQ((*notices.value)[0].ID, 2);  // the server's order
  EXPECT_EQ((*notices.value)[1].URL, "http://x/1");

  answer(R"({"success":true,"items":[]})");
  EXPECT_EQ(json(GetNotifications(endpoint(), "t").value)["items"], json::array());
  answer(R"({"success":true})");
  EXPECT_TRUE(json(GetNotifications(endpoint(), "t").value)["items"].is_null());
}

TEST_F(ApiCalls, Manifests) {
  // The adjacent raw strings join into one JSON object. It has to hold exactly the keys the file
  // record writes, because the round trip at the end of the test compares the two as whole
  // objects.
  const std::string entry =
      R"({"file_path":"Data/common.MPQ","file_hash":"ABCDEF","file_size":1234,"file_type":"mpq","is_critical":1,)"
      R"("download_url":"http://files/common.MPQ","description":"base"})";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::size_t> files;  // nullopt: the call fails
    std::string errorStart;
  };
  // Success without a files key is an empty manifest, but a refusal fails even when files are sent
  // along. is_critical has to be a number, so true is rejected, and a size of 12.0 is rejected
  // because it is written as a float.
  const Case cases[] = {
      {"files", R"({"success":true,"files":[)" + entry + "," + entry + "]}", 2, ""},
      {"success without files", R"({"success":true,"total_files":0})", 0, ""},
      {"refusal with files", R"({"success":false,"files":[)" + entry + "]}", std::nullopt,
       "서버 오류: "},
      {"is_critical as a bool", R"({"success":true,"files":[{"file_path":"a","is_critical":true}]})", std::nullopt,
       "응답 파싱 실패: "},
      {"file_size as a float", R"({"success":true,"files":[{"file_path":"a","file_size":12.0}]})", std::nullopt,
       "응답 파싱 실패: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body);
    for (bool addon : {false, true}) {
      auto r = addon ? GetAddonManifest(endpoint(), "tbc") : GetManifest(endpoint(), "tbc");
      if (c.files) {
        ASSERT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(r.value.size(), *c.files);
      } else {
        ASSERT_TRUE(r.err);
        EXPECT_EQ(r.err.message().rfind(c.errorStart, 0), 0u) << r.err.message();
        EXPECT_TRUE(r.value.empty());
      }
    }
  }
  answer(R"({"success":true,"files":[)" + entry + "]}");
  auto r = GetManifest(endpoint(), "tbc");
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(json(r.value[0]), json::parse(entry));
}

TEST_F(ApiCalls, ExcludePatterns) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  // A pattern of the wrong type leaves an empty string in its place instead of vanishing: "a", 5,
  // "c" gives three entries. A body that is not JSON gives an empty list and no error.
  const Case cases[] = {
      {"in order, flag not read", R"({"success":false,"patterns":[{"path_pattern":"WTF/"},{"path_pattern":"*.log"}]})",
       {"WTF/", "*.log"}},
      {"no patterns key", R"({"success":true})", {}},
      {"not JSON", "<html>", {}},
      {"one badly typed entry keeps the others",
       R"({"patterns":[{"path_pattern":"a"},{"path_pattern":5},{"path_pattern":"c"}]})", {"a", "", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body);
    auto r = GetExcludePatterns(endpoint(), "tbc");
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value, c.want);
    EXPECT_TRUE(json(r.value).is_array());  // empty, never null
  }
}

// Calls share nothing: many at once each get their own reply.
TEST_F(ApiCalls, ManyCallsAtOnce) {
  // The reply names the token it was sent with.
  server.on(std::string(qv::config::APIBasePath) + "/launcher_v2.php?action=friends_add",
            [](const qv::fakes::RecordedRequest& req) {
              // Echoes the token header, so a reply that reached the wrong caller shows up as a
              // foreign token. A request without the header gets "?", which matches none of the
              // tokens.
              return Reply::json(json{{"success", true}, {"message", req.header("X-Session-Token").value_or("?")}}.dump());
            });
  server.on(std::string(qv::config::APIBasePath) + "/file_integrity.php",
            [](const qv::fakes::RecordedRequest& req) {
              // The inner braces make an object and the ones around it an array, so files holds
              // one entry whose file_path is the request's query string.
              return Reply::json(json{{"success", true}, {"files", {{{"file_path", req.query}}}}}.dump());
            });
  constexpr int kThreads = 24;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is copied because the loop changes it while the threads run; the rest is taken by
    // reference and outlives them, as they are joined before the test ends. Mismatches are counted
    // in an atomic and judged on the main thread after the joins.
    threads.emplace_back([&, i] {
      const std::string token = "token-" + std::to_string(i);
      for (int round = 0; round < 3; ++round) {
        auto a = AddFriend(endpoint(), token, "x");
        if (a.err || a.value.Message != token) ++wrong;
        auto m = GetManifest(endpoint(), "type" + std::to_string(i));
        // The size test comes before the [0], so an empty manifest counts as wrong instead of
        // being indexed.
        if (m.err || m.value.size() != 1 ||
            m.value[0].FilePath != "action=get_file_list&client_type=type" + std::to_string(i)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 24 threads times 3 rounds times 2 calls is 144, so no call was repeated or answered without
  // reaching the server.
  EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(kThreads * 3 * 2));
}

}  // namespace
