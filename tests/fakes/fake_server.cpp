#include "fakes/fake_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qv::fakes {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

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
    start = end + 1;
  }
  return pairs;
}

// Pseudo-headers that the server library adds for its own bookkeeping.
bool isLibraryHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (equalsIgnoringCase(h.first, name)) return h.second;
  }
  return std::nullopt;
}

Reply Reply::json(std::string body, int status) { return text(std::move(body), "application/json", status); }
Reply Reply::html(std::string body, int status) { return text(std::move(body), "text/html; charset=utf-8", status); }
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
  r.keepBytes = std::min(keepBytes, r.body.size());
  return r;
}
Reply Reply::stallBody(std::string body, std::size_t keepBytes, std::string contentType) {
  Reply r = cutOff(std::move(body), keepBytes, std::move(contentType));
  r.kind = Kind::StallBody;
  return r;
}
Reply Reply::neverAnswer() {
  Reply r;
  r.kind = Kind::NeverAnswer;
  return r;
}

FakeServer::FakeServer(int port) : server_(std::make_unique<httplib::Server>()) {
  // Generous pool: stalled replies hold their worker until released.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_timeout(1);

  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    RecordedRequest req;
    req.method = in.method;
    req.target = in.target;
    const auto q = in.target.find('?');
    req.path = in.target.substr(0, q);
    if (q != std::string::npos) req.query = in.target.substr(q + 1);
    for (const auto& [name, value] : in.headers) {
      if (!isLibraryHeader(name)) req.headers.emplace_back(name, value);
    }
    req.body = in.body;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }

    Reply reply = dispatch(req);
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.set_header(name, value);

    auto body = std::make_shared<std::string>(std::move(reply.body));
    const std::size_t keep = reply.keepBytes;
    switch (reply.kind) {
      case Reply::Kind::Whole:
        if (!body->empty() || !reply.contentType.empty()) out.set_content(*body, reply.contentType.c_str());
        break;
      case Reply::Kind::Chunked:
        out.set_chunked_content_provider(reply.contentType.c_str(), [body](std::size_t offset, httplib::DataSink& sink) {
          // Several pieces so a reader sees more than one chunk.
          const std::size_t piece = std::max<std::size_t>(1, body->size() / 4 + 1);
          if (offset < body->size()) {
            sink.write(body->data() + offset, std::min(piece, body->size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
        break;
      case Reply::Kind::CutOff:
      case Reply::Kind::StallBody: {
        const bool stall = reply.kind == Reply::Kind::StallBody;
        out.set_content_provider(body->size(), reply.contentType.c_str(),
                                 [this, body, keep, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset < keep) {
                                     sink.write(body->data() + offset, keep - offset);
                                     return true;
                                   }
                                   if (stall) waitForRelease();
                                   return false;  // closes the connection early
                                 });
        break;
      }
      case Reply::Kind::NeverAnswer:
        waitForRelease();
        out.status = 503;
        break;
    }
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  server_->Options(".*", handle);

  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("fake server: cannot bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeServer::~FakeServer() {
  releaseStalls();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeServer::url(const std::string& pathAndQuery) const { return "http://" + host() + pathAndQuery; }

void FakeServer::on(const std::string& route, Reply reply) {
  on(route, Handler([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void FakeServer::on(const std::string& route, Handler handler) {
  Route r;
  const auto q = route.find('?');
  r.path = route.substr(0, q);
  if (q != std::string::npos) r.query = splitQuery(route.substr(q + 1));
  r.handler = std::move(handler);
  std::lock_guard lock(mutex_);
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
      const bool matches = std::all_of(r.query.begin(), r.query.end(), [&](const auto& want) {
        return std::find(pairs.begin(), pairs.end(), want) != pairs.end();
      });
      if (matches && (!best || r.query.size() > best->query.size())) best = &r;
    }
    if (best) handler = best->handler;
  }
  if (!handler) return Reply::text("no route for " + req.method + " " + req.target, "text/plain", 404);
  return handler(req);
}

void FakeServer::waitForRelease() {
  std::unique_lock lock(mutex_);
  released_cv_.wait(lock, [this] { return released_; });
}

void FakeServer::releaseStalls() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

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
