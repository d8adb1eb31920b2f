#include "shell/web/web_shell.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "core/control_escape.hpp"
#include "logger/logger.hpp"
#include "platform/process.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/exit_deadline.hpp"
#include "shell/runtime.hpp"
#include "shell/web/bridge_key.hpp"
#include "shell/web/bridge_server.hpp"
#include "shell/web/request_checks.hpp"
#include "shell/web/serve_limits.hpp"

namespace qv::shell {

namespace {

using Json = nlohmann::json;

std::string dumpJson(const Json& j) {
  // Invalid UTF-8 (say, in a path) must not break the answer.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Fans the App's events out to every open event stream.
class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> pending;
    bool ended = false;  // pushed out by newer streams
  };

  // Each stream holds a worker for as long as it is open, so their number is
  // capped: past the cap the oldest stream ends (a page that is still open
  // reconnects; one that was closed has left its stream behind).
  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mu_);
      if (subs_.size() >= MaxEventStreams) {
        subs_.front()->ended = true;
        subs_.pop_front();
      }
      s->pending.push_back(": connected\n\n");  // tells the client it is subscribed
      subs_.push_back(s);
    }
    cv_.notify_all();
    return s;
  }
  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mu_);
    subs_.remove(s);
  }
  void publish(const std::string& name, const Json& data) {
    std::string frame = "event: " + name + "\ndata: " + dumpJson(data) + "\n\n";
    {
      std::lock_guard lock(mu_);
      for (auto& s : subs_) s->pending.push_back(frame);
    }
    cv_.notify_all();
  }
  // Waits for frames; false once the hub is closed.
  bool next(const std::shared_ptr<Subscriber>& s, std::string& out) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(15), [&] { return closed_ || s->ended || !s->pending.empty(); });
    if (closed_ || s->ended) return false;
    out.clear();
    while (!s->pending.empty()) {
      out += s->pending.front();
      s->pending.pop_front();
    }
    if (out.empty()) out = ": keep-alive\n\n";
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Subscriber>> subs_;
  bool closed_ = false;
};

// The HTTP library listens with a backlog of 5, too short for a page that
// fires many calls at once; raise it on the bound socket (Linux allows a
// second listen() to change it).
void widenBacklog(std::uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optLen = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) != port) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening) ::listen(fd, SOMAXCONN);
  }
}

// A classic script first in <head>: it runs before the page's module. It is a
// file of its own because the page's policy allows no inline script.
std::string injectRuntime(std::string_view page) {
  std::string html(page);
  std::string tag = "<script src=\"" + std::string(kRuntimePath) + "\"></script>";
  auto head = html.find("<head>");
  if (head == std::string::npos) return tag + html;
  html.insert(head + 6, tag);
  return html;
}

void serveHeaders(httplib::Response& res) {
  res.set_header("Content-Security-Policy", kContentSecurityPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

struct WebShell::Impl : app::ShellPort {
  app::App& app;
  std::uint16_t port;
  std::string key;
  WebShell::ReadyHandler onReady;
  BridgeServer server;
  EventHub hub;
  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stopping = false;

  Impl(app::App& a, std::uint16_t p) : app(a), port(p) {}

  void emitEvent(const std::string& name, const Json& data) override { hub.publish(name, data); }
  std::string chooseFolder(const std::string&) override { return ""; }
  void openURL(const std::string& url) override { platform::openWithDesktop(url); }


  static void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dumpJson(body), "application/json");
  }

  void routes() {
    // The key is in the first page address; no answer may pass it on in a Referer.
    server.set_default_headers({{"Referrer-Policy", "no-referrer"}});
    // What goes wrong inside the HTTP library belongs in the log file. Only
    // the path is written: the query of "/?key=" must stay out of the log.
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "unknown exception";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      logger::writeRaw(escapeControls("http: " + req.method + " " + req.path + ": " + what));
      answer(res, 500, {{"error", "internal error"}});
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      if (res.status >= 500)
        logger::writeRaw(escapeControls("http: " + req.method + " " + req.path + " -> " + std::to_string(res.status)));
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const auto header = [&req](const char* name) -> std::optional<std::string_view> {
        auto it = req.headers.find(name);
        if (it == req.headers.end()) return std::nullopt;
        return std::string_view(it->second);
      };
      RequestFacts facts;
      facts.method = req.method;
      facts.path = req.path;
      facts.host = header("Host").value_or("");
      facts.origin = header("Origin");
      facts.keyHeader = header(std::string(kKeyHeader).c_str());
      facts.cookies = header("Cookie").value_or("");
      if (!requestAllowed(facts, port, key)) {
        answer(res, 403, {{"error", "forbidden"}});
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    auto serveFile = [](const httplib::Request& req, httplib::Response& res) {
      const EmbeddedFile* f = findEmbedded(req.path);
      if (!f) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      std::string_view bytes(reinterpret_cast<const char*>(f->data), f->size);
      if (std::string_view(f->path) == "/index.html") {
        res.set_content(injectRuntime(bytes), mimeTypeFor(f->path));
      } else {
        res.set_content(std::string(bytes), mimeTypeFor(f->path));
      }
      serveHeaders(res);
    };
    server.Get("/", [this, serveFile](const httplib::Request& req, httplib::Response& res) {
      // The printed address trades the key for a cookie and drops it from the
      // address bar. A wrong key just gets the page, without a cookie.
      if (req.has_param("key") && keyMatches(req.get_param_value("key"), key)) {
        res.set_header("Set-Cookie", keyCookie(key));
        res.set_header("Cache-Control", "no-store");
        res.set_redirect("/", 303);
        return;
      }
      serveFile(req, res);
    });
    server.Get(R"(/assets/.+)", serveFile);
    server.Get(std::string(kRuntimePath), [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kWebRuntimeJs, mimeTypeFor(std::string(kRuntimePath)));
      serveHeaders(res);
    });

    server.Post(R"(/bridge/call/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      Json args = Json::parse(req.body, nullptr, false);
      if (args.is_discarded()) return answer(res, 400, {{"error", "body must be a JSON array of arguments"}});
      CallOutcome out = callOperation(app, req.matches[1].str(), args);
      switch (out.kind) {
        case CallOutcome::Kind::Ok: return answer(res, 200, {{"result", out.result}});
        case CallOutcome::Kind::Failed: return answer(res, 200, {{"error", out.error}});
        case CallOutcome::Kind::UnknownOperation: return answer(res, 404, {{"error", out.error}});
        case CallOutcome::Kind::BadArguments: return answer(res, 400, {{"error", out.error}});
      }
    });
    server.Post(R"(/bridge/call/.*)", [](const httplib::Request&, httplib::Response& res) {
      answer(res, 404, {{"error", "unknown operation"}});
    });

    server.Get("/bridge/events", [this](const httplib::Request&, httplib::Response& res) {
      // Subscribed before the headers go out: the runtime sends its calls
      // once the stream is open and counts on seeing every event they cause.
      auto sub = hub.subscribe();
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, sub](std::size_t, httplib::DataSink& sink) {
            std::string frames;
            if (!hub.next(sub, frames)) {
              sink.done();
              return false;
            }
            return sink.write(frames.data(), frames.size());
          },
          [this, sub](bool) { hub.unsubscribe(sub); });
    });
  }

  // Asks run() to end; it runs shutdown, then stops the server.
  void stop() {
    // Notify under the lock: run() may destroy this object as soon as it wakes.
    std::lock_guard lock(stopMu);
    stopping = true;
    stopCv.notify_all();
  }
};

WebShell::WebShell(app::App& app, std::uint16_t port) : impl_(std::make_unique<Impl>(app, port)) {}

WebShell::~WebShell() = default;

void WebShell::handleSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([this, set] {
    int sig = 0;
    sigwait(&set, &sig);
    impl_->stop();
  }).detach();
}

void WebShell::stop() { impl_->stop(); }

void WebShell::onReady(ReadyHandler handler) { impl_->onReady = std::move(handler); }

Error WebShell::run() {
  Impl& s = *impl_;
  auto key = newBridgeKey();
  if (!key.ok()) return key.err;
  s.key = key.value;
  s.routes();
  int bound = s.port == 0 ? s.server.bind_to_any_port("127.0.0.1") : (s.server.bind_to_port("127.0.0.1", s.port) ? s.port : -1);
  if (bound <= 0) return Error("127.0.0.1:" + std::to_string(s.port) + " 포트를 열 수 없습니다");
  s.port = static_cast<std::uint16_t>(bound);
  widenBacklog(s.port);

  std::thread starter([&s] { s.app.startup(s); });
  // Standard output only: the key goes to neither the log nor any argv.
  const std::string startUrl = "http://127.0.0.1:" + std::to_string(s.port) + "/?key=" + s.key;
  if (s.onReady) {
    s.onReady(startUrl);
  } else {
    std::printf("listening on %s\n", startUrl.c_str());
    std::fflush(stdout);
  }
  bool served = true;
  std::atomic<bool> servingDone{false};
  std::thread serving([&] {
    served = s.server.listen_after_bind();
    servingDone = true;
    s.stop();
  });
  {
    std::unique_lock lock(s.stopMu);
    s.stopCv.wait(lock, [&] { return s.stopping; });
  }
  // From the stop on, the process ends within the budget even if a call
  // (or startup, or shutdown itself) never returns; without such a call it
  // ends sooner, below.
  exitAtDeadline(std::chrono::steady_clock::now() + ExitBudget);
  starter.join();
  // Shutdown first: it cancels the run context, which ends calls still
  // running (a repair) so the server can finish their requests and stop.
  s.hub.close();
  s.app.shutdown();
  // A stop that came before the server loop began must still end it.
  while (!servingDone && !s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.server.stop();
  serving.join();
  if (!served) return Error("HTTP 서버 오류");
  return {};
}

}  // namespace qv::shell
