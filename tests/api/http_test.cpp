// The HTTP wrapper (libcurl; WinHTTP on Windows) against the fake server: what goes on the wire, how the
// body is delivered, and every way a transfer can end early.
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "fakes/fake_server.hpp"

namespace {

using qv::fakes::FakeServer;
using qv::fakes::Reply;
using namespace std::chrono_literals;

qv::http::Request get(const FakeServer& s, const std::string& path) {
  qv::http::Request r;
  r.url = s.url(path);
  r.timeout = 5s;
  return r;
}

// The names of the headers sent. WinHTTP always adds "Connection" (how the
// connection is kept, not part of the request); it cannot be taken off.
std::vector<std::string> sentNames(const qv::fakes::RecordedRequest& req) {
  std::vector<std::string> names = req.headerNames();
#ifdef _WIN32
  std::erase(names, "Connection");
#endif
  return names;
}

TEST(Http, SendsOnlyTheCallersHeaders) {
  FakeServer s;
  s.on("/x", Reply::json("{}"));

  auto r = qv::http::fetchText(get(s, "/x"));
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(sentNames(s.lastRequest()), (std::vector<std::string>{"Host"}));

  // A POST with a body larger than libcurl's Expect threshold, without a
  // content type of its own: still only ours plus the length.
  qv::http::Request post = get(s, "/x");
  post.method = "POST";
  post.body = std::string(200000, 'a');
  post.headers = {{"X-Session-Token", ""}, {"X-Api-Key", "K"}};
  r = qv::http::fetchText(post);
  ASSERT_TRUE(r.ok()) << r.err.message();
  auto req = s.lastRequest();
  EXPECT_EQ(sentNames(req), (std::vector<std::string>{"Content-Length", "Host", "X-Api-Key", "X-Session-Token"}));
  EXPECT_EQ(req.header("X-Session-Token"), "");
  EXPECT_EQ(req.header("Content-Length"), "200000");
  EXPECT_EQ(req.body, *post.body);
}

// A header value or an address from outside (a session token the page
// restored, a download address) must not add lines to the request: such a
// request is refused whole and nothing reaches the server.
TEST(Http, NeverSendsAControlCharacterInAHeaderOrTheAddress) {
  FakeServer s;
  s.on("/x", Reply::json("{}"));
  const std::string badHeader = "헤더에 쓸 수 없는 문자가 있습니다: X-Session-Token";
  const struct {
    const char* name;
    std::string path;
    std::string token;
    std::string error;  // "" when the request goes out
  } cases[] = {
      {"CR LF", "/x", "tok\r\nX-Injected: yes", badHeader},
      {"LF", "/x", "tok\nX-Injected: yes", badHeader},
      {"CR", "/x", "tok\rX-Injected: yes", badHeader},
      {"NUL would cut the value", "/x", std::string("tok\0X-Injected: yes", 20), badHeader},
      {"other control", "/x", "tok\x01", badHeader},
      {"DEL", "/x", "tok\x7f", badHeader},
      {"a tab is allowed in a value", "/x", "tok\tx", ""},
      {"address with CR LF", "/x\r\nX-Injected: yes", "tok", "주소에 쓸 수 없는 문자가 있습니다: "},
      {"address with NUL", std::string("/x\0/y", 5), "tok", "주소에 쓸 수 없는 문자가 있습니다: "},
      {"address with a tab", "/x\t", "tok", "주소에 쓸 수 없는 문자가 있습니다: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.clearRequests();
    qv::http::Request r = get(s, c.path);
    r.headers = {{"X-Api-Key", "K"}, {"X-Session-Token", c.token, true}};
    auto out = qv::http::fetchText(r);
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << out.err.message();
      EXPECT_EQ(s.lastRequest().header("X-Session-Token"), c.token);
      continue;
    }
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.err.message().rfind(c.error, 0), 0u) << out.err.message();
    EXPECT_EQ(s.requestCount(), 0u);
  }
}

TEST(Http, ReportsStatusAndContentLengthWithoutJudging) {
  struct Case {
    const char* name;
    Reply reply;
    long status;
    std::int64_t length;
  };
  const std::string data(100000, 'z');
  const Case cases[] = {
      {"json 500", Reply::json(R"({"a":1})", 500), 500, 7},
      {"empty 404", Reply::empty(404), 404, 0},
      {"bytes with length", Reply::bytes(data, true), 200, 100000},
      {"bytes chunked", Reply::bytes(data, false), 200, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer s;
    s.on("/f", c.reply);
    int chunks = 0;
    std::string got;
    std::int64_t seenLength = -2;
    auto r = qv::http::perform(get(s, "/f"), [&](std::string_view chunk, const qv::http::ResponseHead& head) {
      ++chunks;
      got.append(chunk);
      seenLength = head.contentLength;
      return true;
    });
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.status, c.status);
    EXPECT_EQ(r.value.contentLength, c.length);
    EXPECT_EQ(got, c.reply.body);
    if (chunks > 0) {
      EXPECT_EQ(seenLength, c.length);
    }
  }
}

TEST(Http, EarlyEnds) {
  FakeServer s;
  s.on("/cut", Reply::cutOff(std::string(5000, 'c'), 1000, "application/octet-stream"));
  s.on("/stall", Reply::stallBody(std::string(5000, 's'), 1000, "application/octet-stream"));
  s.on("/silent", Reply::neverAnswer());
  s.on("/ok", Reply::bytes(std::string(5000, 'o')));

  // A connection dropped mid-body is a failure, not a short success.
  auto cut = qv::http::fetchText(get(s, "/cut"));
  EXPECT_FALSE(cut.ok());

  // The whole-exchange limit also ends a silent server and a stalled body.
  for (const char* path : {"/silent", "/stall"}) {
    SCOPED_TRACE(path);
    auto req = get(s, path);
    req.timeout = 300ms;
    auto r = qv::http::fetchText(req);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err.message().find("timed out"), std::string::npos) << r.err.message();
  }

  // A sink that refuses a chunk ends the transfer with an error.
  auto refused = qv::http::perform(get(s, "/ok"), [](std::string_view, const qv::http::ResponseHead&) { return false; });
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(refused.value.sinkStopped);

  // A stop request ends a stalled transfer even though no data flows.
  std::stop_source stop;
  auto stalled = get(s, "/stall");
  stalled.timeout = 0ms;  // nothing but the cancel check can end it
  auto r = qv::http::perform(
      stalled,
      [&](std::string_view, const qv::http::ResponseHead&) {
        stop.request_stop();
        return true;
      },
      qv::http::cancelWhen(stop.get_token()));
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.value.cancelled);
}

TEST(Http, HeadersOnlyDoesNotWaitForTheBody) {
  FakeServer s;
  s.on("/stall", Reply::stallBody(std::string(100, 's'), 0));
  s.redirectChain("/hop", 3, "/stall");
  for (const char* path : {"/stall", "/hop"}) {
    SCOPED_TRACE(path);
    auto req = get(s, path);
    req.method = "POST";
    req.body = "{}";
    req.headersOnly = true;
    req.timeout = 0ms;  // a body wait would hang here, not fail
    auto r = qv::http::perform(req, {});
    EXPECT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.status, 200);
  }
}

TEST(Http, FollowsAtMostTenRedirects) {
  FakeServer s;
  s.on("/end", Reply::json("done"));
  s.redirectChain("/ten", 10, "/end");
  s.redirectChain("/eleven", 11, "/end");

  auto ten = qv::http::fetchText(get(s, "/ten"));
  ASSERT_TRUE(ten.ok()) << ten.err.message();
  EXPECT_EQ(ten.value.body, "done");

  auto eleven = qv::http::fetchText(get(s, "/eleven"));
  EXPECT_FALSE(eleven.ok());
}

// A fragment is the client's own: it never goes out, neither from the
// caller's address nor from a redirect's Location.
TEST(Http, NeverSendsTheFragment) {
  FakeServer s;
  Reply moved = Reply::text("", "text/plain", 302);
  moved.headers.emplace_back("Location", "/end?b=2#from-location");
  s.on("/moved", moved);
  s.on("/end", Reply::json("done"));
  s.on("/x", Reply::json("x"));

  auto direct = qv::http::fetchText(get(s, "/x?a=1#part?not=query"));
  ASSERT_TRUE(direct.ok()) << direct.err.message();
  EXPECT_EQ(s.lastRequest().target, "/x?a=1");

  auto redirected = qv::http::fetchText(get(s, "/moved#start"));
  ASSERT_TRUE(redirected.ok()) << redirected.err.message();
  EXPECT_EQ(redirected.value.body, "done");
  std::vector<std::string> targets;
  for (const auto& r : s.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/x?a=1", "/moved", "/end?b=2"}));
}

TEST(Http, UnreachableHostGivesLibcurlsText) {
  int port;
  {
    FakeServer gone;
    port = gone.port();
  }
  qv::http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  req.timeout = 5s;
  auto r = qv::http::fetchText(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err.message().find("Failed to connect"), std::string::npos) << r.err.message();
}

// ---- redirects: where the secrets may go ----

using qv::fakes::RecordedRequest;

qv::http::Request withSecrets(const std::string& url) {
  qv::http::Request r;
  r.url = url;
  r.timeout = 5s;
  r.headers = {{"Content-Type", "application/json"}, {"X-Api-Key", "KEY", true}, {"X-Session-Token", "TOKEN", true}};
  return r;
}

// The requests that reached `path`, in order.
std::vector<RecordedRequest> at(const FakeServer& s, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const auto& r : s.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool carriesSecrets(const RecordedRequest& r) {
  return r.header("X-Api-Key") == "KEY" && r.header("X-Session-Token") == "TOKEN";
}
bool carriesNoSecret(const RecordedRequest& r) { return !r.header("X-Api-Key") && !r.header("X-Session-Token"); }

TEST(HttpRedirects, SameOriginHopsKeepTheSecrets) {
  FakeServer s;
  Reply moved = Reply::text("moved, not for the caller", "text/plain", 302);
  moved.headers.emplace_back("Location", "/hop");
  s.on("/start", moved);
  s.redirectChain("/hop", 3, s.url("/end"));  // the last hop names the origin in full
  s.on("/end", Reply::json("done"));

  auto r = qv::http::fetchText(withSecrets(s.url("/start")));
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(r.value.body, "done");  // a redirect's own body never reaches the caller
  const auto all = s.requests();
  ASSERT_EQ(all.size(), 5u);
  for (const auto& req : all) EXPECT_TRUE(carriesSecrets(req)) << req.target;
}

TEST(HttpRedirects, SecretsNeverLeaveTheOrigin) {
  FakeServer home;
  FakeServer other;
  home.on("/end", Reply::json("home"));
  other.on("/end", Reply::json("other"));
  other.on("/back", Reply::redirect(home.url("/end")));
  struct Case {
    const char* name;
    std::string location;
    FakeServer* landsAt;
    std::string body;
  };
  const Case cases[] = {
      {"other port", other.url("/end"), &other, "other"},
      {"other host name, same port", "http://localhost:" + std::to_string(home.port()) + "/end", &home, "home"},
      // Once the secrets are dropped, a hop back home does not restore them.
      {"out and back", other.url("/back"), &home, "home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.clearRequests();
    other.clearRequests();
    home.on("/start", Reply::redirect(c.location));

    auto r = qv::http::fetchText(withSecrets(home.url("/start")));
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.body, c.body);
    ASSERT_EQ(at(home, "/start").size(), 1u);
    EXPECT_TRUE(carriesSecrets(at(home, "/start")[0]));
    const auto landed = at(*c.landsAt, "/end");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_TRUE(carriesNoSecret(landed[0]));
    EXPECT_EQ(landed[0].header("Content-Type"), "application/json");  // only the secrets are dropped
    for (const auto& req : other.requests()) EXPECT_TRUE(carriesNoSecret(req)) << req.target;
  }
}

TEST(HttpRedirects, PostBecomesGetOnlyAfter301To303) {
  struct Case {
    int status;
    const char* method;
    const char* body;
  };
  const Case cases[] = {
      {301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "{\"a\":1}"}, {308, "POST", "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeServer s;
    s.on("/start", Reply::redirect("/end", c.status));
    s.on("/end", Reply::json("done"));
    auto req = withSecrets(s.url("/start"));
    req.method = "POST";
    req.body = "{\"a\":1}";
    auto r = qv::http::fetchText(req);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.body, "done");
    const auto landed = at(s, "/end");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].method, c.method);
    EXPECT_EQ(landed[0].body, c.body);
    EXPECT_EQ(landed[0].header("Content-Length").has_value(), c.method == std::string("POST"));
  }
}

TEST(HttpRedirects, LimitsHoldAcrossHops) {
  FakeServer home;
  FakeServer other;
  // Eleven hops back and forth between two origins: one too many.
  for (int i = 0; i < 11; ++i) {
    FakeServer& here = i % 2 == 0 ? home : other;
    FakeServer& there = i % 2 == 0 ? other : home;
    here.on("/p" + std::to_string(i), Reply::redirect(there.url("/p" + std::to_string(i + 1))));
  }
  home.on("/p11", Reply::json("too far"));
  other.on("/p11", Reply::json("too far"));
  auto tooMany = qv::http::fetchText(withSecrets(home.url("/p0")));
  ASSERT_FALSE(tooMany.ok());
  EXPECT_NE(tooMany.err.message().find("redirects"), std::string::npos) << tooMany.err.message();
  EXPECT_EQ(tooMany.value.body, "");

  // The time-out covers the whole chain: each hop alone is well inside it.
  FakeServer slow;
  for (int i = 0; i < 4; ++i) {
    slow.on("/slow" + std::to_string(i), [i](const RecordedRequest&) {
      std::this_thread::sleep_for(150ms);
      return Reply::redirect("/slow" + std::to_string(i + 1));
    });
  }
  slow.on("/slow4", Reply::json("late"));
  auto req = withSecrets(slow.url("/slow0"));
  req.timeout = 400ms;
  auto late = qv::http::fetchText(req);
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.err.message().find("timed out"), std::string::npos) << late.err.message();
  EXPECT_TRUE(at(slow, "/slow4").empty());

  // A stop request between hops ends the exchange before the next one.
  FakeServer s;
  std::stop_source stop;
  s.on("/start", [&](const RecordedRequest&) {
    stop.request_stop();
    return Reply::redirect("/end");
  });
  s.on("/end", Reply::json("done"));
  auto cancelled = qv::http::perform(
      withSecrets(s.url("/start")), [](std::string_view, const qv::http::ResponseHead&) { return true; },
      qv::http::cancelWhen(stop.get_token()));
  EXPECT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.value.cancelled);
  EXPECT_TRUE(at(s, "/end").empty());
}

}  // namespace
