// The browser shell's contract, driven from outside through the real binary.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/launcher_process.hpp"
#include "platform/instance_lock.hpp"

using qv::test::LauncherProcess;
using nlohmann::json;

namespace {

TEST(WebShell, BridgeRoundTrip) {
  LauncherProcess web("quorvane-web", "bridge");
  ASSERT_GT(web.startWeb(), 0) << web.output();

  struct Case {
    const char* name;
    std::string op;
    std::string body;
    int status;
    json want;  // the whole answer; null: only the status is compared
  };
  const Case cases[] = {
      {"result", "GetVersion", "[]", 200, {{"result", "3.5.10"}}},
      {"server name", "GetServerName", "[]", 200, {{"result", "Ashveil"}}},
      {"exe dir", "ExeDir", "[]", 200, {{"result", web.dir().string()}}},
      {"unknown operation", "NoSuchOperation", "[]", 404, {{"error", "unknown operation: NoSuchOperation"}}},
      {"startup is not callable", "startup", "[]", 404, nullptr},
      {"body not an array", "GetVersion", "{}", 400, nullptr},
      {"body not json", "GetVersion", "[", 400, nullptr},
      {"too many arguments", "GetVersion", "[1]", 400, {{"error", "expected 0 argument(s), got 1"}}},
      {"wrong argument type", "SaveSettings", "[\"x\"]", 400, nullptr},
      {"wrongly typed record field", "SaveSettings", R"([{"account_id":"7"}])", 400, nullptr},
      {"save", "SaveSettings",
       R"([{"game_path":"/g","username":"kim","account_id":7,"auto_login":true,"remember_me":true,"session_token":"tok"}])",
       200, {{"result", nullptr}}},
      {"load what was saved", "LoadSettings", "[]", 200,
       {{"result",
         {{"game_path", "/g"}, {"username", "kim"}, {"account_id", 7}, {"auto_login", true}, {"remember_me", true},
          {"session_token", "tok"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, body] = web.call(c.op, c.body);
    EXPECT_EQ(status, c.status) << body.dump();
    if (!c.want.is_null()) EXPECT_EQ(body, c.want);
    if (status >= 400) {
      EXPECT_TRUE(body.contains("error")) << body.dump();
    }
  }

  // The token is not on disk in the clear.
  EXPECT_EQ(qv::testing::readFile(web.dir() / "Logs" / "settings.json").find("\"tok\""), std::string::npos);

  // The process kept serving through the bad calls.
  EXPECT_EQ(web.call("GetVersion").second, json({{"result", "3.5.10"}}));
  auto [status, logs] = web.call("GetRecentLogs");
  ASSERT_EQ(status, 200);
  ASSERT_EQ(logs["result"].size(), 1u) << logs.dump();
  EXPECT_NE(logs["result"][0].get<std::string>().find("[INFO]  === Quorvane v3.5.10 시작 ==="), std::string::npos);

  EXPECT_EQ(web.stop(SIGTERM), 0);
  std::string log = web.log();
  EXPECT_NE(log.find("[INFO]  실행 경로: " + web.dir().string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO]  === Quorvane 종료 ===\n"), std::string::npos);
}

TEST(WebShell, SaveSettingsFailureReachesThePage) {
  LauncherProcess web("quorvane-web", "savefail");
  ASSERT_GT(web.startWeb(), 0);
  std::filesystem::create_directories(web.dir() / "Logs" / "settings.json");
  auto [status, body] = web.call("SaveSettings", "[{}]");
  EXPECT_EQ(status, 200);
  ASSERT_TRUE(body.contains("error")) << body.dump();
  EXPECT_NE(body["error"].get<std::string>().find("Is a directory"), std::string::npos);
  EXPECT_EQ(web.stop(SIGINT), 0);
}

TEST(WebShell, RefusesForeignHostAndOrigin) {
  LauncherProcess web("quorvane-web", "origin");
  int port = web.startWeb();
  ASSERT_GT(port, 0);
  httplib::Client c("127.0.0.1", port);
  struct Case {
    const char* name;
    httplib::Headers headers;
    bool post;
    int status;
  };
  const Case cases[] = {
      {"page", {}, false, 200},
      {"page via localhost", {{"Host", "localhost:" + std::to_string(port)}}, false, 200},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port)}}, false, 403},
      {"foreign host on a call", {{"Host", "evil.example"}}, true, 403},
      {"same origin call", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}, true, 200},
      {"foreign origin call", {{"Origin", "http://evil.example"}}, true, 403},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    httplib::Headers headers = cs.headers;
    if (cs.post) headers.emplace("X-Quorvane-Key", web.key());
    auto res = cs.post ? c.Post("/bridge/call/GetVersion", headers, "[]", "application/json") : c.Get("/", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status);
  }
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<script src=\"/quorvane-runtime.js\"></script>"), std::string::npos);
  EXPECT_NE(page->body.find("<title>Quorvane</title>"), std::string::npos);
  auto asset = c.Get("/assets/app.js");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
  EXPECT_EQ(c.Get("/assets/missing.js")->status, 404);
  web.stop();
}

// Only a holder of the run's key (the page, given it with the page itself)
// reaches the bridge.
TEST(WebShell, BridgeNeedsTheRunKey) {
  LauncherProcess web("quorvane-web", "key");
  int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  const std::string key = web.key();
  ASSERT_GE(key.size(), 22u) << web.output();  // 128 bits and more
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9_-]+"))) << key;
  const auto settings = web.dir() / "Logs" / "settings.json";
  const bool hadSettings = std::filesystem::exists(settings);
  const std::string settingsBefore = hadSettings ? qv::testing::readFile(settings) : "";

  httplib::Client c("127.0.0.1", port);
  std::string wrong = key;
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no key", {}, 403},
      {"wrong key by header", {{"X-Quorvane-Key", wrong}}, 403},
      {"empty key header", {{"X-Quorvane-Key", ""}}, 403},
      {"key with a character more", {{"X-Quorvane-Key", key + "A"}}, 403},
      {"key prefix", {{"X-Quorvane-Key", key.substr(0, key.size() - 1)}}, 403},
      // Any page of 127.0.0.1, whatever its port, could set or read a
      // cookie: one never counts.
      {"key by cookie", {{"Cookie", "quorvane_key=" + key}}, 403},
      {"key by cookie, wrong header", {{"Cookie", "quorvane_key=" + key}, {"X-Quorvane-Key", wrong}}, 403},
      {"key by header, a planted cookie beside it", {{"Cookie", "quorvane_key=" + wrong}, {"X-Quorvane-Key", key}}, 200},
      {"key by header", {{"X-Quorvane-Key", key}}, 200},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto res = c.Post("/bridge/call/GetVersion", cs.headers, "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, cs.status);
    EXPECT_EQ(json::parse(res->body, nullptr, false),
              cs.status == 200 ? json({{"result", "3.5.10"}}) : json({{"error", "forbidden"}}));
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  }

  // A refused call runs nothing: the settings file stays as it was.
  auto refused = c.Post("/bridge/call/SaveSettings", R"([{"game_path":"/evil","username":"x"}])", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(std::filesystem::exists(settings), hadSettings);
  if (hadSettings) EXPECT_EQ(qv::testing::readFile(settings), settingsBefore);
  // An unknown operation without the key learns nothing either.
  auto unknown = c.Post("/bridge/call/NoSuchOperation", "[]", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 403);

  // The key as a parameter is for the event stream alone.
  auto byParam = c.Post(("/bridge/call/GetVersion?key=" + key).c_str(), "[]", "application/json");
  ASSERT_TRUE(byParam);
  EXPECT_EQ(byParam->status, 403);

  // The event stream is refused too (a refusal is an ordinary answer, not a
  // stream): without the key, with a wrong one, or opened by a page of
  // another origin even with the key.
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const struct {
    const char* name;
    std::string target;
    httplib::Headers headers;
  } refusedStreams[] = {
      {"no key", "/bridge/events", {}},
      {"wrong key parameter", "/bridge/events?key=" + wrong, {}},
      {"key by cookie", "/bridge/events", {{"Cookie", "quorvane_key=" + key}}},
      {"another origin", "/bridge/events?key=" + key, {{"Origin", "http://127.0.0.1:1"}}},
      {"another origin, key by header", "/bridge/events", {{"Origin", "http://evil.example"}, {"X-Quorvane-Key", key}}},
  };
  for (const auto& r : refusedStreams) {
    SCOPED_TRACE(r.name);
    auto events = c.Get(r.target.c_str(), r.headers);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 403);
    EXPECT_EQ(events->get_header_value("Content-Type"), "application/json");
  }
  // The page's own stream: the key as its parameter, its own origin.
  {
    httplib::Client stream("127.0.0.1", port);
    std::string got;
    stream.Get(("/bridge/events?key=" + key).c_str(), {{"Origin", origin}},
               [&](const httplib::Response& res) { return res.status == 200; },
               [&](const char* data, std::size_t len) {
                 got.append(data, len);
                 return got.find(": connected\n\n") == std::string::npos;
               });
    EXPECT_NE(got.find(": connected\n\n"), std::string::npos) << got;
  }

  // The page, its files and the runtime stay public.
  for (const char* path : {"/", "/assets/app.js", "/quorvane-runtime.js"}) {
    SCOPED_TRACE(path);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Set-Cookie"));
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  }

  // The printed address gets the page with the key for its runtime, before
  // the runtime's tag; no cookie, nothing kept by the browser.
  const std::string given = "<meta name=\"quorvane-key\" content=\"" + key + "\"><script src=\"/quorvane-runtime.js\">";
  auto entry = c.Get(("/?key=" + key).c_str());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, 200);
  EXPECT_NE(entry->body.find(given), std::string::npos) << entry->body.substr(0, 400);
  EXPECT_FALSE(entry->has_header("Set-Cookie"));
  EXPECT_EQ(entry->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(entry->get_header_value("Referrer-Policy"), "no-referrer");
  // A wrong key, a HEAD, the plain page, or a ticket where none was issued:
  // the page never carries the key.
  for (const std::string& target : {"/?key=" + wrong, std::string("/"), "/?ticket=" + key}) {
    SCOPED_TRACE(target);
    auto other = c.Get(target.c_str());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body.find(key), std::string::npos);
    EXPECT_FALSE(other->has_header("Set-Cookie"));
  }
  EXPECT_NE(c.Get(("/?key=" + wrong).c_str())->body.find("<title>Quorvane</title>"), std::string::npos);
  EXPECT_EQ(c.Get(("/?ticket=" + key).c_str())->status, 403);

  EXPECT_EQ(web.stop(), 0);
  EXPECT_EQ(web.log().find(key), std::string::npos) << "the key reached the log";
}

// A line feed in a typed user name cannot forge a start banner that would
// fool the replay: the name stays on its own, escaped, line.
TEST(WebShell, TypedNameCannotForgeALogLine) {
  LauncherProcess web("quorvane-web", "forge");
  ASSERT_GT(web.startWeb(), 0) << web.output();
  const std::string forged = "2026/01/01 00:00:00 [INFO]  === Quorvane v9.9.9 시작 ===";
  web.call("Login", json::array({"kim\n" + forged + "\r", "pw", "tbc"}).dump());
  auto [status, logs] = web.call("GetRecentLogs");
  ASSERT_EQ(status, 200);
  ASSERT_FALSE(logs["result"].empty()) << logs.dump();
  EXPECT_NE(logs["result"][0].get<std::string>().find("=== Quorvane v3.5.10 시작 ==="), std::string::npos) << logs.dump();
  EXPECT_EQ(web.stop(), 0);
  const std::string log = web.log();
  EXPECT_NE(log.find("[INFO]  로그인 시도: kim\\n" + forged + "\\r (client=tbc)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
}

// The page runs only the program's own files: no inline script, nothing from
// elsewhere. Each file carries the policy and its true type (with nosniff a
// script or stylesheet of the wrong type is not loaded at all).
TEST(WebShell, PageAndItsFilesCarryTheStrictPolicy) {
  const std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
      "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  LauncherProcess web("quorvane-web", "csp");
  int port = web.startWeb();
  ASSERT_GT(port, 0) << web.output();
  httplib::Client c("127.0.0.1", port);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;

  // Every script is a file; the runtime, a classic script, comes before the page's module.
  const std::regex scriptTag(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  const std::regex srcAttr(R"re(\bsrc="([^"]+)")re");
  std::vector<std::string> scripts;
  for (std::sregex_iterator it(html.begin(), html.end(), scriptTag), end; it != end; ++it) {
    std::string attrs = (*it)[1].str();
    std::smatch src;
    EXPECT_TRUE(std::regex_search(attrs, src, srcAttr)) << "script without src: " << it->str();
    EXPECT_EQ((*it)[2].length(), 0) << "inline script: " << it->str();
    scripts.push_back(src.empty() ? "" : src[1].str());
  }
  ASSERT_GE(scripts.size(), 2u) << html;
  EXPECT_EQ(scripts.front(), "/quorvane-runtime.js");
  auto runtimeAt = html.find("/quorvane-runtime.js");
  auto moduleAt = html.find("type=\"module\"");
  ASSERT_NE(moduleAt, std::string::npos) << html;
  EXPECT_LT(runtimeAt, moduleAt);

  // The page, every file it refers to and the runtime; all public.
  std::vector<std::string> paths{"/", "/quorvane-runtime.js"};
  const std::regex reference(R"re(\b(?:src|href)="([^"]*)")re");
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
    std::string target = (*it)[1].str();
    EXPECT_TRUE(target.rfind("/", 0) == 0 && target.rfind("//", 0) != 0) << "not one of the program's files: " << target;
    paths.push_back(target);
  }
  const std::pair<std::string, std::string> types[] = {
      {"/", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},    {".svg", "image/svg+xml"},  {".woff2", "font/woff2"},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), policy);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    std::string want;
    for (const auto& [ending, type] : types) {
      if (path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0) want = type;
    }
    EXPECT_FALSE(want.empty()) << "no type expected for this file";
    EXPECT_EQ(res->get_header_value("Content-Type").rfind(want, 0), 0u) << res->get_header_value("Content-Type");
  }
  auto runtime = c.Get("/quorvane-runtime.js");
  ASSERT_TRUE(runtime);
  EXPECT_NE(runtime->body.find("window.quorvane"), std::string::npos);
  web.stop();
}

TEST(InstanceLock, SecondCopyEndsSilently) {
  LauncherProcess first("quorvane-web", "first");
  ASSERT_GT(first.startWeb(), 0);
  LauncherProcess second("quorvane-web", "second");
  second.start({"--port", "0"});
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.output(), "");
  EXPECT_FALSE(std::filesystem::exists(second.dir() / "Logs" / "settings.json"));
  bool anyLog = false;
  for (auto& e : std::filesystem::directory_iterator(second.dir() / "Logs")) anyLog = anyLog || e.path().extension() == ".log";
  EXPECT_FALSE(anyLog);
  EXPECT_EQ(first.stop(), 0);
}

TEST(InstanceLock, PortHeldByAnotherProgramEndsSilently) {
  auto holder = qv::platform::InstanceLock::acquire();
  ASSERT_NE(holder, nullptr) << "port 19824 is already taken on this machine";
  LauncherProcess web("quorvane-web", "held");
  web.start({});
  EXPECT_EQ(web.waitExit(), 0);
  EXPECT_EQ(web.output(), "");
}

}  // namespace
