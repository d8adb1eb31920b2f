// The libcurl wrapper against the fake server: what goes on the wire, how the
// body is delivered, and every way a transfer can end early.
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <stop_token>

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

TEST(Http, SendsOnlyTheCallersHeaders) {
  FakeServer s;
  s.on("/x", Reply::json("{}"));

  auto r = qv::http::fetchText(get(s, "/x"));
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(s.lastRequest().headerNames(), (std::vector<std::string>{"Host"}));

  // A POST with a body larger than libcurl's Expect threshold, without a
  // content type of its own: still only ours plus the length.
  qv::http::Request post = get(s, "/x");
  post.method = "POST";
  post.body = std::string(200000, 'a');
  post.headers = {{"X-Session-Token", ""}, {"X-Api-Key", "K"}};
  r = qv::http::fetchText(post);
  ASSERT_TRUE(r.ok()) << r.err.message();
  auto req = s.lastRequest();
  EXPECT_EQ(req.headerNames(), (std::vector<std::string>{"Content-Length", "Host", "X-Api-Key", "X-Session-Token"}));
  EXPECT_EQ(req.header("X-Session-Token"), "");
  EXPECT_EQ(req.header("Content-Length"), "200000");
  EXPECT_EQ(req.body, *post.body);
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

}  // namespace
