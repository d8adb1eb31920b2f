// One thin wrapper for every HTTP exchange: API calls and file downloads,
// by libcurl (WinHTTP on Windows). Only the caller's headers go out (the
// library's own Accept, Expect and default Content-Type are removed; no user
// agent, no cookies; libcurl takes no proxy from the environment, WinHTTP the
// proxy of the system's settings). A call keeps nothing unless it is given
// a Connections pool, which a run's downloads share so that each file does
// not pay for a new connection and TLS handshake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::http {

struct Header {
  std::string name;  // sent exactly as written
  std::string value;
  // A secret (API key, session token): sent only while the exchange stays on
  // the scheme, host and port of the request's URL, never after a redirect
  // has left them.
  bool credential = false;
};

// Fewer, larger reads cost less per byte on a fast link; a slow one still
// gives what has arrived.
inline constexpr std::size_t DefaultBufferSize = 256 * 1024;

// Open connections, TLS sessions and name lookups kept between exchanges:
// one pool for a run (a repair, an addon sync, an update), used by its
// workers at once. libcurl: an idle handle per worker, whose connections
// stay open, sharing TLS sessions and lookups; WinHTTP: one session, which
// pools its connections itself. Thread-safe.
class Connections {
 public:
  Connections();
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  struct State;  // the backend's own
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;   // in this order
  std::optional<std::string> body;  // sent with a Content-Length when present
  // Limit on the whole exchange (connect, send, redirects, body); zero means none.
  std::chrono::milliseconds timeout{0};
  // Limit on silence: the exchange fails once nothing has arrived for this
  // long (connecting included), however long it runs while bytes flow; zero
  // means none.
  std::chrono::milliseconds idleTimeout{0};
  // Keeps connections between exchanges; none: a fresh connection, closed after.
  Connections* connections = nullptr;
  // Redirects followed in a row (http and https only); one more is a failure.
  // After a 301, 302 or 303 a request with a body goes on as a GET without it.
  long maxRedirects = 10;
  // End the exchange as soon as the final reply's headers are in; its body is
  // never read (for callers that only need to know a reply arrived).
  bool headersOnly = false;
  // https: the certificate and the host name are always checked. Certificate
  // authorities to trust instead of the system's (a PEM file); empty: the
  // system's trust store.
  std::string caFile;
  // How much of the body is taken from the connection at once: the largest
  // piece the sink gets (libcurl still cuts pieces at 16 KiB).
  std::size_t bufferSize = DefaultBufferSize;
};

// What is known about the final reply once its headers have arrived.
struct ResponseHead {
  long status = 0;
  std::int64_t contentLength = -1;  // -1 when the reply did not say
  // What identifies the server's copy, for taking a download up later
  // (empty when the reply has none).
  std::string etag;
  std::string lastModified;
  // A 206's Content-Range "bytes first-last/complete": its first byte, -1 without one.
  std::int64_t rangeFirst = -1;
};

// Called for every received chunk of the final reply's body; returning false
// aborts the transfer (reported as an error).
using BodySink = std::function<bool(std::string_view chunk, const ResponseHead& head)>;
// Polled during the transfer, also while it stalls; returning true aborts it.
using CancelCheck = std::function<bool()>;

CancelCheck cancelWhen(std::stop_token token);

struct Response {
  long status = 0;
  std::int64_t contentLength = -1;
  bool cancelled = false;  // the cancel check ended the transfer
  bool sinkStopped = false;  // the body sink refused a chunk
};

// The error text of an exchange ended by `idleTimeout`.
std::string silenceText(std::chrono::milliseconds limit, std::int64_t received);

// The first byte of a Content-Range value "bytes first-last/complete" (or
// "bytes first-last/*"); -1 when it is not of that form.
std::int64_t contentRangeFirst(std::string_view value);

// Runs one exchange. The error (libcurl's own description) is set when no
// complete reply arrived; the status is never judged here. A header whose
// name or value holds a control character (CR, LF, NUL, ...; a tab is fine in
// a value) is never sent, nor an address with a control character: the
// exchange fails before anything goes out.
Result<Response> perform(const Request& request, const BodySink& sink, const CancelCheck& cancel = {});

// Why a request must not go out (a control character in its address or a
// header, a header name with ":" or a blank); empty when it may. Every
// backend of perform checks this before sending anything.
Error requestProblem(const Request& request);

// The address as it goes on the wire: without its fragment ("#" and what
// follows), which belongs to the client and is never sent.
std::string_view withoutFragment(std::string_view url);

// Checks of a server's certificate that failed, as WinHTTP reports them
// (the bit values of its secure-failure flags).
namespace cert {
inline constexpr std::uint32_t RevocationUnknown = 0x1;
inline constexpr std::uint32_t Invalid = 0x2;
inline constexpr std::uint32_t Revoked = 0x4;
inline constexpr std::uint32_t UntrustedAuthority = 0x8;
inline constexpr std::uint32_t WrongName = 0x10;
inline constexpr std::uint32_t OutOfDate = 0x20;
inline constexpr std::uint32_t WrongUsage = 0x40;
inline constexpr std::uint32_t ChannelError = 0x80000000;
}  // namespace cert

// "SSL certificate problem: " and which checks failed, in the words of
// libcurl's certificate texts; empty when no known check is named.
std::string certificateFailureText(std::uint32_t problems, std::string_view host);

struct TextResponse {
  long status = 0;
  std::int64_t contentLength = -1;
  std::string body;
};

// Runs one exchange and collects the whole body.
Result<TextResponse> fetchText(const Request& request, const CancelCheck& cancel = {});

}  // namespace qv::http
