// The HTTP wrapper (libcurl; WinHTTP on Windows) against the fake server: what goes on the wire, how the
// body is delivered, what the reply's head tells, every way a transfer can end early, and the connections
// a pool keeps.
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.hpp"

namespace {

using qv::fakes::FakeServer;
using qv::fakes::Reply;
using namespace std::chrono_literals;

// Every request starts with a 5 s limit on the whole exchange, so a test that hangs fails instead
// of blocking the run. Tests that need another limit overwrite it; 0ms switches it off.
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
  // The empty token is deliberate. libcurl drops a custom header written as "Name:" with nothing
  // after it, so sending one with an empty value takes a different form, and the header must still
  // arrive.
  post.headers = {{"X-Session-Token", ""}, {"X-Api-Key", "K"}};
  r = qv::http::fetchText(post);
  ASSERT_TRUE(r.ok()) << r.err.message();
  auto req = s.lastRequest();
  // The names are expected in alphabetical order, not in the order they were set above. No
  // Content-Type appears, though libcurl adds a form type to a POST by default.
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
    // Path and token are std::string because some cases hold a NUL, where a C string would end.
    // Such a case passes its length explicitly: "/x\0/y" with 5 keeps all five characters.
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
    // The server is shared by all cases, so its record is emptied first; otherwise the count below
    // would include the requests of earlier cases.
    s.clearRequests();
    qv::http::Request r = get(s, c.path);
    r.headers = {{"X-Api-Key", "K"}, {"X-Session-Token", c.token, true}};
    auto out = qv::http::fetchText(r);
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << out.err.message();
      EXPECT_EQ(s.lastRequest().header("X-Session-Token"), c.token);
      // The one accepted case has a recorded request, so it must not reach the checks for refused
      // ones below.
      continue;
    }
    ASSERT_FALSE(out.ok());
    // rfind with position 0 tests whether the message starts with the expected text. The address
    // cases give only that start, so what follows it is left open.
    EXPECT_EQ(out.err.message().rfind(c.error, 0), 0u) << out.err.message();
    // A count of zero shows that the refusal came before anything was sent, not as an answer from
    // the server.
    EXPECT_EQ(s.requestCount(), 0u);
  }
}

// An HTTP error status is not a failed transfer: 404 and 500 still give ok(), and the caller has
// to look at the status. contentLength is 0 for an empty body and -1 when the reply is chunked and
// so declares no length.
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
    // -2 is none of the expected lengths, so a value that was never set cannot pass for the -1 of
    // an unknown length.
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
    // The sink also receives the body of an error reply, here the JSON sent with the 500.
    EXPECT_EQ(got, c.reply.body);
    // An empty body may end without a single call of the sink; then there is no head from it to
    // compare.
    if (chunks > 0) {
      EXPECT_EQ(seenLength, c.length);
    }
  }
}

TEST(Http, EarlyEnds) {
  FakeServer s;
  s.on("/cut", Reply::cutOff(std::string(5000, 'c'), 1000, "application/octet-stream"));
  // The stalled reply delivers 1000 of its 5000 bytes and then leaves the connection open without
  // sending more, so only a limit or a cancel on the client's side can end it.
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
  // The result's value is filled in even when the exchange failed. This flag tells a refusal by
  // the sink from a network error.
  EXPECT_TRUE(refused.value.sinkStopped);

  // A stop request ends a stalled transfer even though no data flows.
  std::stop_source stop;
  auto stalled = get(s, "/stall");
  stalled.timeout = 0ms;  // nothing but the cancel check can end it
  auto r = qv::http::perform(
      stalled,
      [&](std::string_view, const qv::http::ResponseHead&) {
        // The stop is requested from inside the sink, so some data has certainly arrived. The sink
        // still returns true: the end has to come from the cancel check, not from a refused chunk.
        stop.request_stop();
        return true;
      },
      qv::http::cancelWhen(stop.get_token()));
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.value.cancelled);
}

TEST(Http, HeadersOnlyDoesNotWaitForTheBody) {
  FakeServer s;
  // With 0 bytes before the stall, the reply is a head whose announced body never starts.
  s.on("/stall", Reply::stallBody(std::string(100, 's'), 0));
  s.redirectChain("/hop", 3, "/stall");
  for (const char* path : {"/stall", "/hop"}) {
    SCOPED_TRACE(path);
    auto req = get(s, path);
    req.method = "POST";
    req.body = "{}";
    req.headersOnly = true;
    req.timeout = 0ms;  // a body wait would hang here, not fail
    // With headersOnly there is no body to deliver, so the sink can be left empty. The status
    // checked below is that of the last reply, after any redirects.
    auto r = qv::http::perform(req, {});
    EXPECT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.status, 200);
  }
}

TEST(Http, FollowsAtMostTenRedirects) {
  FakeServer s;
  s.on("/end", Reply::json("done"));
  // The number counts the redirects before the target: ten of them make eleven requests, the last
  // one for /end. The chain below needs one redirect more and must fail.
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
  // The query of a Location has to survive while its fragment is cut, so both are present here.
  moved.headers.emplace_back("Location", "/end?b=2#from-location");
  s.on("/moved", moved);
  s.on("/end", Reply::json("done"));
  s.on("/x", Reply::json("x"));

  // The "?" after the "#" belongs to the fragment. The address must therefore be cut at the "#",
  // and "/x?a=1" is what remains.
  auto direct = qv::http::fetchText(get(s, "/x?a=1#part?not=query"));
  ASSERT_TRUE(direct.ok()) << direct.err.message();
  EXPECT_EQ(s.lastRequest().target, "/x?a=1");

  auto redirected = qv::http::fetchText(get(s, "/moved#start"));
  ASSERT_TRUE(redirected.ok()) << redirected.err.message();
  EXPECT_EQ(redirected.value.body, "done");
  std::vector<std::string> targets;
  // The record was not cleared after the direct request, so the list begins with that one,
  // followed by the two of the redirected exchange.
  for (const auto& r : s.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/x?a=1", "/moved", "/end?b=2"}));
}

TEST(Http, UnreachableHostGivesLibcurlsText) {
  int port;
  {
    // The server lives only to obtain a port that was free. Once this scope ends nothing listens
    // there, and connecting is refused at once instead of running into the time-out.
    FakeServer gone;
    port = gone.port();
  }
  qv::http::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  req.timeout = 5s;
  auto r = qv::http::fetchText(req);
  ASSERT_FALSE(r.ok());
  // libcurl's full message also holds details such as the port, so only its fixed part is looked
  // for.
  EXPECT_NE(r.err.message().find("Failed to connect"), std::string::npos) << r.err.message();
}

// ---- redirects: where the secrets may go ----

using qv::fakes::RecordedRequest;

// Takes a full address, because the redirect tests run several servers. The two headers marked
// true are the secrets; Content-Type is unmarked and serves as the control that must survive a
// change of origin.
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

// This and the next check are not opposites: a request with only one of the two headers satisfies
// neither, so a half-done removal fails whichever is expected.
bool carriesSecrets(const RecordedRequest& r) {
  return r.header("X-Api-Key") == "KEY" && r.header("X-Session-Token") == "TOKEN";
}
// header() gives an optional, so a secret sent with an empty value still counts as present and
// fails this check.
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
  // Five requests: /start, the three hops and /end.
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
    // Which server's /end must receive the request. The body names that server as well, so a
    // landing at the wrong place shows in two ways.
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
    // Each case points the same /start at its own location, replacing the one before.
    home.on("/start", Reply::redirect(c.location));

    auto r = qv::http::fetchText(withSecrets(home.url("/start")));
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.body, c.body);
    // The size is asserted before the element is read, since indexing an empty vector would be
    // undefined.
    ASSERT_EQ(at(home, "/start").size(), 1u);
    // The first request goes to the origin the caller named, so it must carry the secrets; their
    // absence further on is then the work of the redirect.
    EXPECT_TRUE(carriesSecrets(at(home, "/start")[0]));
    const auto landed = at(*c.landsAt, "/end");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_TRUE(carriesNoSecret(landed[0]));
    EXPECT_EQ(landed[0].header("Content-Type"), "application/json");  // only the secrets are dropped
    // Covers the hops in between too, such as /back in the last case. In the case with the other
    // host name this server gets no request and the loop has nothing to check.
    for (const auto& req : other.requests()) EXPECT_TRUE(carriesNoSecret(req)) << req.target;
  }
}

// After 301, 302 and 303 the POST goes on as a GET without its body; 307 and 308 repeat the method
// and the body unchanged.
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
    // The GET must carry no Content-Length at all, not one of 0. The std::string makes this a
    // comparison of text; two const char* would compare addresses.
    EXPECT_EQ(landed[0].header("Content-Length").has_value(), c.method == std::string("POST"));
  }
}

TEST(HttpRedirects, LimitsHoldAcrossHops) {
  FakeServer home;
  FakeServer other;
  // Eleven hops back and forth between two origins: one too many.
  for (int i = 0; i < 11; ++i) {
    // Even steps are served by home and odd ones by other, so each redirect changes the origin. A
    // counter that started again at a new origin would never reach the limit and would arrive at
    // /p11.
    FakeServer& here = i % 2 == 0 ? home : other;
    FakeServer& there = i % 2 == 0 ? other : home;
    here.on("/p" + std::to_string(i), Reply::redirect(there.url("/p" + std::to_string(i + 1))));
  }
  home.on("/p11", Reply::json("too far"));
  other.on("/p11", Reply::json("too far"));
  auto tooMany = qv::http::fetchText(withSecrets(home.url("/p0")));
  ASSERT_FALSE(tooMany.ok());
  EXPECT_NE(tooMany.err.message().find("redirects"), std::string::npos) << tooMany.err.message();
  // No redirect body may be left in the result when the chain is given up.
  EXPECT_EQ(tooMany.value.body, "");

  // The time-out covers the whole chain: each hop alone is well inside it.
  FakeServer slow;
  for (int i = 0; i < 4; ++i) {
    // The handler runs after the loop has moved on, so it needs its own copy of i; a reference
    // would be dangling by then.
    slow.on("/slow" + std::to_string(i), [i](const RecordedRequest&) {
      std::this_thread::sleep_for(150ms);
      return Reply::redirect("/slow" + std::to_string(i + 1));
    });
  }
  slow.on("/slow4", Reply::json("late"));
  auto req = withSecrets(slow.url("/slow0"));
  // The four waits add up to 600 ms. The first two redirects arrive at about 150 and 300 ms, and
  // the third would come at 450 ms, past the limit, so /slow4 is not reached.
  req.timeout = 400ms;
  auto late = qv::http::fetchText(req);
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.err.message().find("timed out"), std::string::npos) << late.err.message();
  EXPECT_TRUE(at(slow, "/slow4").empty());

  // A stop request between hops ends the exchange before the next one.
  FakeServer s;
  std::stop_source stop;
  s.on("/start", [&](const RecordedRequest&) {
    // The stop is set before the redirect is returned, so by the time the client reads the
    // Location the token already reports it. That makes the outcome independent of timing.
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

// ---- connections kept between exchanges ----

TEST(HttpConnections, APoolKeepsOneConnectionElseEachExchangeHasItsOwn) {
  const std::string data(100000, 'd');
  // Each case runs three exchanges, one after another: with a pool they share one connection,
  // without one they open three.
  const struct {
    const char* name;
    bool pooled;
    std::size_t connections;
  } cases[] = {
      {"one pool", true, 1},
      {"no pool", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer s;
    s.on("/f", Reply::bytes(data));
    s.on("/api", Reply::json(R"({"ok":true})"));
    // A new pool for each case, so no connection carries over. The requests hold only a pointer to
    // it, so it must outlive their exchanges.
    qv::http::Connections pool;
    auto file = get(s, "/f");
    auto call = get(s, "/api");
    call.method = "POST";
    call.body = "{}";
    for (auto* req : {&file, &call}) req->connections = c.pooled ? &pool : nullptr;

    // The POST stands between two GETs, so the connection has to be reusable after either method
    // and without traces of the earlier request.
    for (const auto* req : {&file, &call, &file}) {
      auto r = qv::http::fetchText(*req);
      ASSERT_TRUE(r.ok()) << r.err.message();
      const std::string& want = req == &file ? data : R"({"ok":true})";
      EXPECT_EQ(r.value.body.size(), want.size());
      // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes; the size check
      // before it gives the readable hint.
      EXPECT_TRUE(r.value.body == want);
    }
    EXPECT_EQ(s.requestCount(), 3u);
    EXPECT_EQ(s.connectionsAccepted(), c.connections);
  }
}

// An exchange ended midway leaves its connection unusable: the pool must not
// hand it to the next exchange, which would wait on a server still stalled.
TEST(HttpConnections, AnAbortedExchangeDoesNotLeaveItsConnectionInThePool) {
  FakeServer s;
  s.on("/f", Reply::bytes(std::string(5000, 'f')));
  s.on("/stall", Reply::stallBody(std::string(5000, 's'), 1000, "application/octet-stream"));
  qv::http::Connections pool;
  auto ok = get(s, "/f");
  ok.connections = &pool;
  auto stalled = get(s, "/stall");
  stalled.connections = &pool;
  // Shorter than the 5 s whole limit set by get(), so the silence limit is what ends this
  // exchange. The message checked below names that limit and the 1000 bytes that had arrived.
  stalled.idleTimeout = 300ms;

  auto first = qv::http::fetchText(ok);
  ASSERT_TRUE(first.ok()) << first.err.message();
  auto silent = qv::http::fetchText(stalled);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.err.message(), qv::http::silenceText(300ms, 1000));
  auto after = qv::http::fetchText(ok);
  ASSERT_TRUE(after.ok()) << after.err.message();
  EXPECT_TRUE(after.value.body == std::string(5000, 'f'));
  // The stalled exchange went out on the first one's connection; the last needed a new one.
  EXPECT_EQ(s.connectionsAccepted(), 2u);
}

// A run's workers share one pool at once.
TEST(HttpConnections, WorkersShareOnePool) {
  constexpr int workers = 4;
  constexpr int each = 5;
  FakeServer s;
  for (int i = 0; i < workers * each; ++i) {
    // Each path has a body of its own length and letter, so a reply handed to the wrong worker is
    // noticed. For i = 13 it is 20013 times 'n'.
    s.on("/f" + std::to_string(i), Reply::bytes(std::string(20000 + i, static_cast<char>('a' + i))));
  }
  qv::http::Connections pool;
  // One slot for each worker, made before the threads start and not resized, so they can write
  // without a lock.
  std::vector<std::string> problems(workers);
  {
    // A jthread joins when destroyed. Leaving this scope waits for all workers, and only then may
    // the problems and the server's counts be read.
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      // w is copied because the loop goes on changing it while the thread runs; the rest is shared
      // by reference and outlives the threads.
      threads.emplace_back([&, w] {
        for (int k = 0; k < each; ++k) {
          // Gives each exchange its own number: worker 2 with k = 3 takes 2 * 5 + 3 = 13.
          const int i = w * each + k;
          auto req = get(s, "/f" + std::to_string(i));
          req.connections = &pool;
          auto r = qv::http::fetchText(req);
          if (!r.ok()) {
            problems[w] += r.err.message() + "; ";
          } else if (r.value.body != std::string(20000 + i, static_cast<char>('a' + i))) {
            problems[w] += "wrong body for /f" + std::to_string(i) + "; ";
          }
        }
      });
    }
  }
  for (const auto& p : problems) EXPECT_EQ(p, "");
  EXPECT_EQ(s.requestCount(), static_cast<std::size_t>(workers * each));
  // Never more connections than exchanges under way at once.
  EXPECT_LE(s.connectionsAccepted(), static_cast<std::size_t>(workers));
}

// ---- the silence limit ----

TEST(HttpSilence, EndsAnExchangeOnlyWhenNothingArrivesForTheLimit) {
  FakeServer s;
  // 14 pieces with 100 ms after each: longer in all than the 1 s limit, never silent for it.
  const std::string trickled(14 * 1000, 't');
  s.on("/trickle", Reply::slow(trickled, 1000, 100ms));
  s.on("/stall", Reply::stallBody(std::string(5000, 's'), 1000, "application/octet-stream"));
  s.on("/headers-only", Reply::stallBody(std::string(5000, 'h'), 0, "application/octet-stream"));
  s.on("/silent", Reply::neverAnswer());
  s.redirectChain("/hop", 2, "/stall");
  const struct {
    const char* name;
    const char* path;
    // idle limits the time without any data, whole the length of the entire exchange; 0ms means no
    // such limit.
    std::chrono::milliseconds idle;
    std::chrono::milliseconds whole;
    std::string body;   // what the sink got
    std::string error;  // "" when the exchange completes
  } cases[] = {
      {"a trickle completes", "/trickle", 1000ms, 0ms, trickled, ""},
      {"a stalled body", "/stall", 300ms, 0ms, std::string(1000, 's'), qv::http::silenceText(300ms, 1000)},
      {"a stalled body under a longer whole limit", "/stall", 300ms, 5000ms, std::string(1000, 's'),
       qv::http::silenceText(300ms, 1000)},
      {"headers and then nothing", "/headers-only", 300ms, 0ms, "", qv::http::silenceText(300ms, 0)},
      {"a server that never answers", "/silent", 300ms, 0ms, "", qv::http::silenceText(300ms, 0)},
      {"a stall after redirects", "/hop", 300ms, 0ms, std::string(1000, 's'), qv::http::silenceText(300ms, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = get(s, c.path);
    req.idleTimeout = c.idle;
    // Replaces the 5 s from get(), so that in the cases with 0ms nothing but the silence limit can
    // end the exchange.
    req.timeout = c.whole;
    std::string got;
    auto r = qv::http::perform(req, [&](std::string_view chunk, const qv::http::ResponseHead&) {
      got.append(chunk);
      return true;
    });
    EXPECT_EQ(got.size(), c.body.size());
    // Also checked for the failed exchanges: what arrived before the silence has already reached
    // the sink and is not taken back.
    EXPECT_TRUE(got == c.body);
    // Running into the silence limit is an error of its own kind and must not look like a cancel
    // by the caller.
    EXPECT_FALSE(r.value.cancelled);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.err.message();
      EXPECT_EQ(r.value.status, 200);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.err.message(), c.error);
    }
  }
}

// ---- what identifies the server's copy ----

TEST(Http, TheHeadCarriesTheValidatorsAndTheRangesFirstByte) {
  std::string data(5000, '\0');
  // Repeating the alphabet makes most wrong offsets visible: byte 1000 is 'm' (1000 % 26 = 12) and
  // byte 4999 is 'h' (4999 % 26 = 7).
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const std::string etag = "\"v2-5000\"";
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  Reply oddRange = Reply::bytes(data);
  // A Content-Range on a reply with status 200 and the whole body. It must be ignored, or a caller
  // would place these bytes at offset 5.
  oddRange.headers.emplace_back("Content-Range", "bytes 5-9/5000");
  const struct {
    const char* name;
    qv::fakes::Handler handler;
    std::vector<qv::http::Header> headers;
    long status;
    std::string etag;
    std::string lastModified;
    // The offset of the body's first byte within the file, or -1 when the reply is not a partial
    // one. An If-Range that does not match also ends in -1, since the server then sends the whole
    // file.
    std::int64_t rangeFirst;
  } cases[] = {
      {"whole file", qv::fakes::servesFile(data, {.etag = etag, .lastModified = date}), {}, 200, etag, date, -1},
      {"the rest from 1000", qv::fakes::servesFile(data, {.etag = etag, .lastModified = date}),
       {{"Range", "bytes=1000-"}}, 206, etag, date, 1000},
      {"the last byte", qv::fakes::servesFile(data, {.etag = etag, .lastModified = date}), {{"Range", "bytes=4999-"}},
       206, etag, date, 4999},
      {"a changed copy", qv::fakes::servesFile(data, {.etag = etag, .lastModified = date}),
       {{"Range", "bytes=1000-"}, {"If-Range", "\"v1\""}}, 200, etag, date, -1},
      {"no validators", qv::fakes::servesFile(data, {.etag = "", .lastModified = ""}), {{"Range", "bytes=1000-"}}, 206,
       "", "", 1000},
      {"a range on a 200 is not one", [oddRange](const RecordedRequest&) { return oddRange; }, {}, 200, "", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer s;
    s.on("/f", c.handler);
    auto req = get(s, "/f");
    req.headers = c.headers;
    std::string got;
    std::vector<qv::http::ResponseHead> heads;
    auto r = qv::http::perform(req, [&](std::string_view chunk, const qv::http::ResponseHead& head) {
      got.append(chunk);
      // The head is kept for every chunk, to show that it is complete from the first one on and
      // stays the same.
      heads.push_back(head);
      return true;
    });
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.status, c.status);
    // What the body must be: the file from the range's first byte, or all of it for -1. From 1000
    // that leaves 4000 bytes.
    const std::string want = data.substr(c.rangeFirst < 0 ? 0 : static_cast<std::size_t>(c.rangeFirst));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // Without a chunk the loop below would check nothing and still pass.
    ASSERT_FALSE(heads.empty());
    for (const auto& head : heads) {
      EXPECT_EQ(head.status, c.status);
      EXPECT_EQ(head.etag, c.etag);
      EXPECT_EQ(head.lastModified, c.lastModified);
      EXPECT_EQ(head.rangeFirst, c.rangeFirst);
      // The length is that of this reply, not of the file: 4000 for the range from 1000, and 1 for
      // the last byte.
      EXPECT_EQ(head.contentLength, static_cast<std::int64_t>(got.size()));
    }
  }
}

TEST(Http, ContentRangeFirst) {
  // The unit may be in any case and blanks around the value are ignored, but the rest is strict:
  // one space, plain digits, first not above last, last below the size, and a size or "*" at the
  // end. "bytes 5-10/10" fails because the last byte of 10 is number 9. Numbers too large for 64
  // bits give -1 instead of wrapping around.
  const struct {
    const char* value;
    std::int64_t first;
  } cases[] = {
      {"bytes 0-99/100", 0},
      {"bytes 1000-4999/5000", 1000},
      {"bytes 0-0/1", 0},
      {"bytes 5-9/*", 5},
      {"Bytes 5-9/10", 5},
      {"  bytes 5-9/10 \r\n", 5},
      {"bytes 4611686018427387904-4611686018427387905/4611686018427387906", 4611686018427387904},
      // a 416's "*/size": no range at all
      {"bytes */5000", -1},
      {"", -1},
      {"bytes", -1},
      {"bytes ", -1},
      {"items 0-9/10", -1},
      {"bytes=0-9/10", -1},
      {"bytes\t0-9/10", -1},
      {"bytes 5-/10", -1},
      {"bytes -9/10", -1},
      {"bytes +5-9/10", -1},
      {"bytes 0x5-9/10", -1},
      {"bytes 5 -9/10", -1},
      {"bytes 5-9", -1},
      {"bytes 5-9/", -1},
      {"bytes 5-9/10x", -1},
      {"bytes 5-9/10/10", -1},
      {"bytes 5-9/**", -1},
      {"bytes 9-5/10", -1},
      {"bytes 5-10/10", -1},
      {"bytes 5-9/9", -1},
      {"bytes 99999999999999999999-99999999999999999999/*", -1},
      {"bytes 0-99999999999999999999/*", -1},
      {"bytes 0-9/99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::http::contentRangeFirst(c.value), c.first) << '"' << c.value << '"';
  }
}

}  // namespace
