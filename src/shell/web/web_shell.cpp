#include "shell/web/web_shell.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "core/control_escape.hpp"
#include "logger/logger.hpp"
#include "platform/desktop_open.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/exit_deadline.hpp"
#include "shell/runtime.hpp"
#include "shell/web/bridge_key.hpp"
#include "shell/web/bridge_server.hpp"
#include "shell/web/request_checks.hpp"
#include "shell/web/serve_limits.hpp"
#include "shell/web/server_os.hpp"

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
  class Subscriber : public EventFeed {
   public:
    explicit Subscriber(EventHub& hub) : hub_(hub) {}
    void setWake(std::function<void()> wake) override {
      {
        std::lock_guard lock(hub_.mu_);
        wake_ = std::move(wake);
      }
      wake_();
    }
    bool take(std::string& frames) override {
      std::lock_guard lock(hub_.mu_);
      woken_ = false;
      frames.clear();
      if (hub_.closed_ || ended_) return false;
      frames.reserve(pendingBytes_);
      while (!pending_.empty()) {
        frames += pending_.front();
        pending_.pop_front();
      }
      pendingBytes_ = 0;
      return true;
    }
    void leave() override {
      if (!std::exchange(left_, true)) hub_.unsubscribe(this);
    }
    ~Subscriber() override { leave(); }

   private:
    friend class EventHub;
    EventHub& hub_;
    std::deque<std::string> pending_;  // guarded by hub_.mu_, as are the rest
    std::size_t pendingBytes_ = 0;
    bool ended_ = false;               // pushed out by newer streams, or read too slowly
    bool left_ = false;                // used by the stream's connection only
    // A wake is on its way and its take() has not run yet: the frames added
    // meanwhile go with it, so a burst of events costs one wake, not one each.
    bool woken_ = false;
    std::function<void()> wake_;
  };

  // Told of each stream that opens (true) and each that ends (false),
  // outside the lock. Set before the first subscriber.
  std::function<void(bool opened)> onStream;

  // Past the cap the oldest stream ends (a page that is still open
  // reconnects; one that was closed has left its stream behind).
  std::shared_ptr<Subscriber> subscribe() {
    auto s = std::make_shared<Subscriber>(*this);
    std::function<void()> wakeEnded;
    {
      std::lock_guard lock(mu_);
      if (subs_.size() >= MaxEventStreams) {
        subs_.front()->ended_ = true;
        wakeEnded = subs_.front()->wake_;
        subs_.pop_front();
      }
      s->pending_.push_back(": connected\n\n");  // tells the client it is subscribed
      s->pendingBytes_ = s->pending_.back().size();
      subs_.push_back(s.get());
    }
    if (wakeEnded) wakeEnded();
    if (onStream) onStream(true);
    return s;
  }
  void publish(const std::string& name, const Json& data) {
    std::string frame = "event: " + name + "\ndata: " + dumpJson(data) + "\n\n";
    wakeAll(
        [&](Subscriber& s) {
          if (s.ended_) return false;
          if (s.pendingBytes_ + frame.size() > MaxPendingEventBytes) {
            // A client that does not keep up loses its stream, not the
            // process its memory; its stream ends as soon as it is woken.
            s.ended_ = true;
            s.pending_.clear();
            s.pendingBytes_ = 0;
            return true;
          }
          s.pending_.push_back(frame);
          s.pendingBytes_ += frame.size();
          return !std::exchange(s.woken_, true);
        });
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    wakeAll([](Subscriber&) { return true; });
  }

 private:
  void unsubscribe(Subscriber* s) {
    {
      std::lock_guard lock(mu_);
      subs_.remove(s);
    }
    if (onStream) onStream(false);
  }
  // Changes every subscriber under the lock, then wakes the streams whose
  // change asks for it outside it.
  template <typename F>
  void wakeAll(F change) {
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard lock(mu_);
      for (Subscriber* s : subs_) {
        if (change(*s) && s->wake_) wakes.push_back(s->wake_);
      }
    }
    for (auto& w : wakes) w();
  }

  std::mutex mu_;
  std::list<Subscriber*> subs_;  // each leaves before it is destroyed
  bool closed_ = false;
};

// A classic script first in <head>: it runs before the page's module. It is a
// file of its own because the page's policy allows no inline script. The
// page opened with the key (or a ticket) gets the key in a meta element
// before it, where the runtime takes it from (the key is base64url: nothing
// in it needs escaping).
std::string injectRuntime(std::string_view page, std::string_view key) {
  std::string html(page);
  std::string tag = "<script src=\"" + std::string(kRuntimePath) + "\"></script>";
  if (!key.empty()) tag = "<meta name=\"quorvane-key\" content=\"" + std::string(key) + "\">" + tag;
  auto head = html.find("<head>");
  if (head == std::string::npos) return tag + html;
  html.insert(head + 6, tag);
  return html;
}

// Sent with the page, its files and the runtime.
void addFileHeaders(HttpAnswer& a) {
  a.headers.push_back({"Content-Security-Policy", kContentSecurityPolicy});
  a.headers.push_back({"X-Content-Type-Options", "nosniff"});
  a.headers.push_back({"Cache-Control", "no-store"});
}

HttpAnswer jsonAnswer(int status, const Json& body) { return {status, "application/json", dumpJson(body), {}}; }

Route answerWith(HttpAnswer a) {
  Route r;
  r.answer = std::move(a);
  return r;
}

// Only letters, digits and "_" name an operation.
bool operationName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

struct WebShell::Impl : app::ShellPort {
  app::App& app;
  std::uint16_t port;
  std::string key;
  WebShell::ReadyHandler onReady;
  WebShell::StartAddress startAddress = WebShell::StartAddress::WithKey;
  OneTimeTicket ticket;
  WebShell::FolderChooser chooser;
  WebShell::PageObserver pageObserver;
  std::string runtime = kWebRuntimeJs;
  // Before the server: its connections leave the hub when they end.
  EventHub hub;
  BridgeServer server{[this](const HttpRequest& req) { return route(req); }};
  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stopping = false;

  Impl(app::App& a, std::uint16_t p) : app(a), port(p) {}

  // The start address (its key or ticket) was traded for the page: a window
  // shell follows its page from here and from the hub's streams. Runs on the
  // server's thread and must be quick.
  void keyTradedForPage() {
    if (pageObserver) pageObserver(WebShell::PageEvent::StartKeyUsed);
  }

  void emitEvent(const std::string& name, const Json& data) override { hub.publish(name, data); }
  std::string chooseFolder(const std::string& title) override { return chooser ? chooser(title) : ""; }
  void openURL(const std::string& url) override { platform::openWithDesktop(url); }

  Route route(const HttpRequest& req) {
    RequestFacts facts;
    facts.method = req.method;
    facts.path = req.path;
    facts.host = req.header("Host").value_or("");
    facts.origin = req.header("Origin");
    facts.keyHeader = req.header(kKeyHeader);
    const std::optional<std::string> keyParam = req.param("key");
    if (keyParam) facts.keyParam = *keyParam;
    facts.repeatedHostOrOrigin = req.headerCount("Host") > 1 || req.headerCount("Origin") > 1;
    if (!requestAllowed(facts, port, key)) return answerWith(forbidden());
    const bool keyed = keyPresented(facts, key);

    const std::string_view path = req.path;
    if (req.method == "GET" || req.method == "HEAD") {
      if (path == "/") {
        // The start address hands the page the key; the runtime then drops
        // it from the address bar. A wrong key just gets the page without
        // it; a ticket that was used (or never issued) is refused, so that
        // a copy of the address is seen to be worth nothing.
        if (keyParam && keyMatches(*keyParam, key)) {
          if (req.method == "GET") keyTradedForPage();
          return answerWith(serveFile(path, key));
        }
        if (auto offered = req.param("ticket")) {
          if (req.method != "GET" || !ticket.redeem(*offered)) return answerWith(forbidden());
          keyTradedForPage();
          return answerWith(serveFile(path, key));
        }
        return answerWith(serveFile(path, ""));
      }
      if (path.size() > 8 && path.rfind("/assets/", 0) == 0) return answerWith(serveFile(path, ""));
      if (path == kRuntimePath) {
        HttpAnswer a{200, mimeTypeFor(kRuntimePath), runtime, {}};
        addFileHeaders(a);
        return answerWith(std::move(a));
      }
      if (path == kEventsPath && req.method == "GET") {
        // Subscribed before the headers go out: the runtime sends its calls
        // once the stream is open and counts on seeing every event they cause.
        Route r;
        r.kind = Route::Kind::Events;
        r.events = hub.subscribe();
        r.eventHeaders = {{"Cache-Control", "no-store"}};
        r.keyed = keyed;
        return r;
      }
    } else if (req.method == "POST" && path.rfind("/bridge/call/", 0) == 0) {
      const std::string op(path.substr(13));
      if (!operationName(op)) return answerWith(jsonAnswer(404, {{"error", "unknown operation"}}));
      Route r;
      r.kind = Route::Kind::Call;
      r.keyed = keyed;
      r.call = [this, op](std::string body) {
        auto args = decodeArguments(body);
        body = std::string();  // the decoded arguments are all that is kept
        if (!args.ok()) return jsonAnswer(400, {{"error", args.err.message()}});
        CallOutcome out = callOperation(app, op, args.value);
        switch (out.kind) {
          case CallOutcome::Kind::Ok: return jsonAnswer(200, {{"result", out.result}});
          case CallOutcome::Kind::Failed: return jsonAnswer(200, {{"error", out.error}});
          case CallOutcome::Kind::UnknownOperation: return jsonAnswer(404, {{"error", out.error}});
          case CallOutcome::Kind::BadArguments: break;
        }
        return jsonAnswer(400, {{"error", out.error}});
      };
      return r;
    }
    Route r = answerWith({404, "", "", {}});
    r.keyed = keyed;
    return r;
  }

  static HttpAnswer forbidden() { return jsonAnswer(403, {{"error", "forbidden"}}); }

  // `key`: handed to the page ("" for none).
  static HttpAnswer serveFile(std::string_view path, std::string_view key) {
    const EmbeddedFile* f = findEmbedded(path);
    if (!f) return {404, "text/plain", "not found", {}};
    std::string_view bytes(reinterpret_cast<const char*>(f->data), f->size);
    const bool page = std::string_view(f->path) == "/index.html";
    HttpAnswer a{200, mimeTypeFor(f->path), page ? injectRuntime(bytes, key) : std::string(bytes), {}};
    addFileHeaders(a);
    return a;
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
  onStopRequest([this] { impl_->stop(); });
}

void WebShell::stop() { impl_->stop(); }

void WebShell::onReady(ReadyHandler handler, StartAddress address) {
  impl_->onReady = std::move(handler);
  impl_->startAddress = address;
}

void WebShell::onChooseFolder(FolderChooser chooser) { impl_->chooser = std::move(chooser); }

void WebShell::onPage(PageObserver observer) {
  impl_->pageObserver = observer;
  impl_->hub.onStream = [observer = std::move(observer)](bool opened) {
    observer(opened ? PageEvent::StreamOpened : PageEvent::StreamClosed);
  };
}

void WebShell::addToRuntime(std::string script) {
  impl_->runtime += "\n";
  impl_->runtime += script;
}

Error WebShell::run() {
  Impl& s = *impl_;
  auto key = newBridgeKey();
  if (!key.ok()) return key.err;
  s.key = key.value;
  std::string startQuery = "key=" + s.key;
  if (s.onReady && s.startAddress == StartAddress::WithTicket) {
    auto ticket = newBridgeKey();
    if (!ticket.ok()) return ticket.err;
    s.ticket.issue(ticket.value);
    startQuery = "ticket=" + ticket.value;
  }
  // Every open connection holds a descriptor; the server's cap on them
  // must stay well below the process's limit.
  raiseDescriptorLimit();
  auto bound = s.server.bind(s.port);
  if (!bound.ok()) return bound.err;
  s.port = bound.value;

  std::thread starter([&s] { s.app.startup(s); });
  // Standard output only: the key goes to neither the log nor any argv.
  const std::string startUrl = "http://127.0.0.1:" + std::to_string(s.port) + "/?" + startQuery;
  if (s.onReady) {
    s.onReady(startUrl);
  } else {
    std::printf("listening on %s\n", startUrl.c_str());
    std::fflush(stdout);
  }
  std::thread serving([&s] {
    s.server.run();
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
  s.server.stop();
  serving.join();
  return {};
}

}  // namespace qv::shell
