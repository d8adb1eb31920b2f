/*
 * Tests script replies with on(), which stores one handler per route under mutex_; dispatch()
 * picks the best matching route for a parsed request and runs its handler to produce a Reply. A
 * Reply only describes what to send: its kind, together with keepBytes, piece and pause, says how
 * the body is delivered or broken off. servesFile() builds such a handler over a block of bytes
 * and works out ranges, cuts and stalls for each request. Stalled replies wait on released_cv_
 * until releaseStalls() sets the shared flag.
 */
#include "fakes/fake_server.hpp"
#include "fakes/request_head.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace qv::fakes {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes must be compared first, because this form of std::equal reads as many characters
  // from b as a has. The casts matter as well: tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits on '&' and then on the first '=', without decoding %XX, so "a=1&&b=x=y&c" gives (a, 1),
// (b, x=y) and (c, ""). A bare "c" and "c=" therefore compare equal when routes are matched.
std::vector<std::pair<std::string, std::string>> splitQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      if (eq == std::string::npos) {
        pairs.emplace_back(part, "");
      } else {
        pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
      }
    }
    // After the last part end equals query.size(), so start passes it and the loop ends.
    start = end + 1;
  }
  return pairs;
}

std::string trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return std::string(v);
}

// N of "bytes=N-", the one form of Range a resumed download sends.
std::optional<std::size_t> openRangeStart(const std::string& range) {
  const std::string prefix = "bytes=";
  // The extra 2 demands at least one digit and the closing '-', so "bytes=-" is turned down before
  // the digits are cut out.
  if (range.size() < prefix.size() + 2 || !equalsIgnoringCase(range.substr(0, prefix.size()), prefix) ||
      range.back() != '-') {
    return std::nullopt;
  }
  const std::string digits = range.substr(prefix.size(), range.size() - prefix.size() - 1);
  // Eighteen digits always fit in 64 bits, so stoull cannot throw out_of_range. For "bytes=400-"
  // digits is "400"; "bytes=0-99" has already failed on its last character.
  if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

}  // namespace

// Appends to out.headers without clearing it, so pass a fresh record. Repeated headers are kept in
// the order they arrived.
void parseRequestHead(const std::string& head, RecordedRequest& out) {
  std::size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.rfind(' ');
  out.method = first.substr(0, sp1);
  // The target is what lies between the first and the last space. With a single space both
  // positions are the same and the target stays empty.
  out.target = (sp1 != std::string::npos && sp2 > sp1) ? first.substr(sp1 + 1, sp2 - sp1 - 1) : "";
  const auto q = out.target.find('?');
  out.path = out.target.substr(0, q);
  out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
  std::size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + pos, end - pos);
    pos = end + 2;
    // A blank line ends the head; nothing after it is read as a header.
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
}

std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  // Sorting lets a test compare names whatever order they were sent in. It goes by byte value, so
  // upper case comes before lower case, and repeated names stay.
  std::sort(names.begin(), names.end());
  return names;
}

// When a header was sent more than once, the first one wins.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (equalsIgnoringCase(h.first, name)) return h.second;
  }
  return std::nullopt;
}

Reply Reply::json(std::string body, int status) { return text(std::move(body), "application/json", status); }
Reply Reply::html(std::string body, int status) { return text(std::move(body), "text/html; charset=utf-8", status); }
// The other body-carrying factories go through here, directly or by way of one another, starting
// from kind Whole and then changing what differs.
Reply Reply::text(std::string body, std::string contentType, int status) {
  Reply r;
  r.status = status;
  r.contentType = std::move(contentType);
  r.body = std::move(body);
  return r;
}
Reply Reply::empty(int status) { return text("", "", status); }
Reply Reply::redirect(std::string location, int status) {
  Reply r = text("", "", status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
Reply Reply::bytes(std::string data, bool withLength) {
  Reply r = text(std::move(data), "application/octet-stream");
  if (!withLength) r.kind = Kind::Chunked;
  return r;
}
Reply Reply::cutOff(std::string body, std::size_t keepBytes, std::string contentType) {
  Reply r = text(std::move(body), std::move(contentType));
  r.kind = Kind::CutOff;
  // Clamped so that the kept part never exceeds the body: a keepBytes of 50 on a 20-byte body
  // becomes 20.
  r.keepBytes = std::min(keepBytes, r.body.size());
  return r;
}
Reply Reply::stallBody(std::string body, std::size_t keepBytes, std::string contentType) {
  Reply r = cutOff(std::move(body), keepBytes, std::move(contentType));
  r.kind = Kind::StallBody;
  return r;
}
Reply Reply::slow(std::string data, std::size_t piece, std::chrono::milliseconds pause) {
  Reply r = bytes(std::move(data));
  r.kind = Kind::Slow;
  // For Slow, keepBytes is the size of each piece, not a total, and is raised to 1 so that a piece
  // is never empty.
  r.keepBytes = std::max<std::size_t>(1, piece);
  r.pause = pause;
  return r;
}
Reply Reply::neverAnswer() {
  Reply r;
  r.kind = Kind::NeverAnswer;
  return r;
}

Handler servesFile(std::string data, FileOptions options) {
  // Handlers are copied, once per request in dispatch(), so the bytes sit behind a shared pointer
  // and the copies share one buffer.
  auto file = std::make_shared<const std::string>(std::move(data));
  return [file, options](const RecordedRequest& req) {
    const std::size_t size = file->size();
    const auto range = options.ranges ? req.header("Range") : std::nullopt;
    const std::optional<std::size_t> start = range ? openRangeStart(*range) : std::nullopt;
    bool ranged = start.has_value();
    // A copy that changed since the client's part came makes the range
    // meaningless: the whole new copy instead. A weak ETag never matches.
    if (auto ifRange = req.header("If-Range"); ranged && ifRange) {
      // rfind with position 0 only tests whether the tag starts with "W/". The date below is
      // compared as plain text, so it must match character for character.
      const bool sameTag = !options.etag.empty() && options.etag.rfind("W/", 0) != 0 && *ifRange == options.etag;
      const bool sameDate = !options.lastModified.empty() && *ifRange == options.lastModified;
      ranged = sameTag || sameDate;
    }
    const std::size_t first = ranged ? *start : 0;
    // This must come before the body is cut: substr throws when first is beyond the end, and size
    // - 1 would wrap for an empty file. An empty file thus answers "bytes=0-" with 416.
    if (ranged && first >= size) {
      Reply r = Reply::text("requested range not satisfiable", "text/plain", 416);
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }

    Reply r = Reply::bytes(file->substr(first));
    if (!options.etag.empty()) r.headers.emplace_back("ETag", options.etag);
    if (!options.lastModified.empty()) r.headers.emplace_back("Last-Modified", options.lastModified);
    if (options.ranges) r.headers.emplace_back("Accept-Ranges", "bytes");
    if (ranged) {
      r.status = 206;
      // For 1000 bytes and "bytes=400-" this gives "bytes 400-999/1000" with a 600-byte body.
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) +
                                                  "/" + std::to_string(size));
    }

    // Where this reply's body ends early, and whether it then hangs.
    const std::size_t length = r.body.size();
    std::size_t end = length;
    bool stall = false;
    if (options.cutAfter && *options.cutAfter < end) end = *options.cutAfter;
    // The earlier limit wins, and a tie goes to the stall. With a 600-byte body and cutAfter 300,
    // stallAfter 200 stalls at 200, while stallAfter 400 leaves the cut at 300. Limits at or past
    // the body's length have no effect.
    if (options.stallAfter && *options.stallAfter <= end && *options.stallAfter < length) {
      end = *options.stallAfter;
      stall = true;
    }
    if (end < length) {
      r.kind = stall ? Reply::Kind::StallBody : Reply::Kind::CutOff;
      r.keepBytes = end;
      // Here keepBytes already holds the total to send, so the trickle size goes in piece; the
      // Slow branch below puts it in keepBytes instead.
      r.piece = options.piece;
      r.pause = options.pause;
    } else if (options.piece > 0 && length > 0) {
      r.kind = Reply::Kind::Slow;
      r.keepBytes = options.piece;
      r.pause = options.pause;
    }
    return r;
  };
}


std::string FakeServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeServer::url(const std::string& pathAndQuery) const { return "http://" + host() + pathAndQuery; }

void FakeServer::on(const std::string& route, Reply reply) {
  // The stored reply is copied for each request, so one script can answer any number of them.
  on(route, Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void FakeServer::on(const std::string& route, Handler handler) {
  Route r;
  const auto q = route.find('?');
  r.path = route.substr(0, q);
  if (q != std::string::npos) r.query = splitQuery(route.substr(q + 1));
  r.handler = std::move(handler);
  std::lock_guard lock(mutex_);
  // Pairs are compared in order, so "?a=1&b=2" and "?b=2&a=1" are two separate routes. A replaced
  // route keeps its place in the list, which matters for ties in dispatch().
  auto same = std::find_if(routes_.begin(), routes_.end(),
                           [&](const Route& x) { return x.path == r.path && x.query == r.query; });
  if (same != routes_.end()) {
    *same = std::move(r);
  } else {
    routes_.push_back(std::move(r));
  }
}

void FakeServer::redirectChain(const std::string& from, int hops, const std::string& to) {
  std::string current = from;
  // With from "/a", hops 3 and to "/b" the chain is /a, /_redirect/1/a, /_redirect/2/a, /b. One
  // hop goes straight from "/a" to "/b", and zero or fewer adds no route.
  for (int i = 1; i < hops; ++i) {
    std::string next = "/_redirect/" + std::to_string(i) + from;
    on(current, Reply::redirect(next));
    current = next;
  }
  if (hops > 0) on(current, Reply::redirect(to));
}

void FakeServer::clearRoutes() {
  std::lock_guard lock(mutex_);
  routes_.clear();
}

Reply FakeServer::dispatch(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const auto pairs = splitQuery(req.query);
    const Route* best = nullptr;
    for (const auto& r : routes_) {
      if (r.path != req.path) continue;
      // A route without pairs matches any query on its path, and extra pairs in the request are
      // ignored. The method plays no part in the choice.
      const bool matches = std::all_of(r.query.begin(), r.query.end(), [&](const auto& want) {
        return std::find(pairs.begin(), pairs.end(), want) != pairs.end();
      });
      // The strict comparison means that of two equally specific routes the one added first is
      // kept.
      if (matches && (!best || r.query.size() > best->query.size())) best = &r;
    }
    // best points into routes_ and is valid only under the lock, so the handler is copied out.
    // Running it after unlocking lets a handler call on() or requests() without deadlocking on
    // mutex_.
    if (best) handler = best->handler;
  }
  if (!handler) return Reply::text("no route for " + req.method + " " + req.target, "text/plain", 404);
  return handler(req);
}

void FakeServer::waitForRelease() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and a release that came before the wait began.
  released_cv_.wait(lock, [this] { return released_; });
}

void FakeServer::releaseStalls() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

// Returns a copy taken under the lock, so the caller's list stays as it was while more requests
// arrive.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

RecordedRequest FakeServer::lastRequest() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) throw std::logic_error("fake server: no request arrived");
  return requests_.back();
}

void FakeServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace qv::fakes
