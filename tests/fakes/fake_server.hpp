// A scriptable HTTP server on loopback for tests: per-route replies (JSON
// with any status, HTML, empty, raw bytes with or without a Content-Length,
// redirects, a reply that never comes, a body cut off or stalled midway, a
// file served with byte ranges and an ETag as a static web server does), a
// record of every request exactly as it arrived, and a count of the
// connections clients opened (connections are kept alive between requests).
//
// The HTTP server library drops headers with an empty value and decodes
// %XX in header values, so requests pass through a small recording relay
// first: what is recorded is the raw request head, byte for byte. Request
// bodies are taken by Content-Length (chunked request bodies are not
// supported).
//
//   qv::fakes::FakeServer server;                       // 127.0.0.1:<free port>
//   server.on("/ashveil/api/launcher_v2.php?action=server_status",
//             qv::fakes::Reply::json(R"({"online":true})", 500));
//   server.on("/files/a.bin", qv::fakes::Reply::bytes(data, /*withLength=*/false));
//   server.on("/files/b.bin", qv::fakes::servesFile(data, {.cutAfter = 1000}));
//   ... aim the code at server.host() or server.url("/files/a.bin") ...
//   auto req = server.lastRequest();                   // method, target, raw headers, body
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qv::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // without "?"; empty when there was none
  // Header names keep the spelling they had on the wire.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exact bytes

  // Names exactly as sent, sorted.
  std::vector<std::string> headerNames() const;
  // Value of the header named `name` (compared ignoring case).
  std::optional<std::string> header(const std::string& name) const;
};

struct Reply {
  enum class Kind {
    Whole,           // status, headers and the whole body
    Chunked,         // body without a Content-Length (chunked)
    CutOff,          // advertises the whole length, sends `keepBytes`, then closes
    StallBody,       // advertises the whole length, sends `keepBytes`, then sends nothing more
    NeverAnswer,     // reads the request and sends nothing at all
    Slow,            // the whole length, sent `keepBytes` at a time with `pause` after each piece
  };

  Kind kind = Kind::Whole;
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::size_t keepBytes = 0;
  std::chrono::milliseconds pause{0};
  // CutOff, StallBody: the kept bytes go out this many at a time, with
  // `pause` after each piece (0: at once).
  std::size_t piece = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply json(std::string body, int status = 200);
  static Reply html(std::string body, int status = 200);
  static Reply text(std::string body, std::string contentType, int status = 200);
  static Reply empty(int status = 200);
  static Reply redirect(std::string location, int status = 302);
  // Raw file bytes; `withLength` false sends them chunked, with no Content-Length.
  static Reply bytes(std::string data, bool withLength = true);
  static Reply cutOff(std::string body, std::size_t keepBytes, std::string contentType = "application/json");
  static Reply stallBody(std::string body, std::size_t keepBytes, std::string contentType = "application/json");
  static Reply neverAnswer();
  // Raw bytes with a Content-Length, `piece` bytes at a time, `pause` between pieces.
  static Reply slow(std::string data, std::size_t piece, std::chrono::milliseconds pause);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// How servesFile answers.
struct FileOptions {
  std::string etag = "\"qv-1\"";  // sent as ETag; empty: none
  std::string lastModified;        // sent as Last-Modified; empty: none
  bool ranges = true;              // false: a server that ignores Range (always 200, the whole file)
  // This reply's body ends (connection closed) after this many body bytes; none: sent whole.
  std::optional<std::size_t> cutAfter;
  // This reply sends this many body bytes and then nothing more until releaseStalls(); none: sent whole.
  std::optional<std::size_t> stallAfter;
  // Trickle: `piece` bytes at a time with `pause` after each (0: at once).
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
};

// A handler serving `data` as a static file server does: 200 with ETag / Last-Modified,
// Accept-Ranges: bytes and Content-Length; for "Range: bytes=N-" (N < size) with no If-Range, or an
// If-Range equal to the ETag (strong compare) or to the Last-Modified value: 206 with
// "Content-Range: bytes N-(size-1)/size" and the rest; If-Range not matching: 200, whole file;
// N >= size: 416 with "Content-Range: bytes */size". cutAfter/stallAfter/piece count this reply's body bytes.
// Other forms of Range are ignored (200, whole file).
Handler servesFile(std::string data, FileOptions options = {});

class FakeServer {
 public:
  // Port 0 picks a free port on 127.0.0.1.
  explicit FakeServer(int port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", usable wherever a server domain is expected.
  std::string host() const;
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& pathAndQuery) const;

  // Scripts the reply for a route. A route is a path, optionally followed by
  // "?k=v&..." whose pairs must all appear in the request's query. The most
  // specific route (most pairs) wins; a later script replaces an earlier one.
  void on(const std::string& route, Reply reply);
  void on(const std::string& route, Handler handler);
  // A chain of `hops` redirects starting at `from` and ending at `to`.
  void redirectChain(const std::string& from, int hops, const std::string& to);
  // Forgets every scripted route.
  void clearRoutes();

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // The last request; throws when none has arrived.
  RecordedRequest lastRequest() const;
  void clearRequests();
  // TCP connections accepted from clients since the server started: a
  // client that keeps its connection alive makes one for many requests.
  std::size_t connectionsAccepted() const;

  // Releases every stalled reply now, and lets later ones end at once (the
  // destructor does it too).
  void releaseStalls();

 private:
  struct Route {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    Handler handler;
  };

  class Relay;

  Reply dispatch(const RecordedRequest& req);
  // Blocks until stalls are released.
  void waitForRelease();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::unique_ptr<Relay> relay_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<RecordedRequest> raw_;  // as the relay saw them, by relay index
  std::condition_variable released_cv_;
  bool released_ = false;
};

}  // namespace qv::fakes
