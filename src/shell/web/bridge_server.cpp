// The server itself: listening, taking connections, running until stopped.
// What a connection does with them is in the files server_connection.hpp
// names.
#include "shell/web/bridge_server.hpp"

#include <boost/asio/post.hpp>

#include <exception>
#include <string>

#include "core/control_escape.hpp"
#include "logger/logger.hpp"
#include "shell/web/serve_limits.hpp"
#include "shell/web/server_connection.hpp"
#include "shell/web/server_os.hpp"

namespace qv::shell {

namespace {

// Connections taken at once when several are waiting to be accepted.
constexpr std::size_t kAcceptBatch = 64;

}  // namespace

BridgeServer::Core::Core(Router router)
    : router_(std::move(router)), acceptor_(io_), pool_(WorkerThreads, MaxQueuedRequests) {}

Result<std::uint16_t> BridgeServer::Core::bind(std::uint16_t port) {
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  error_code ec;
  acceptor_.open(at.protocol(), ec);
  if (!ec) {
    prepareListener(static_cast<std::uintptr_t>(acceptor_.native_handle()));
    prepareConnection(static_cast<std::uintptr_t>(acceptor_.native_handle()), true);
    acceptor_.bind(at, ec);
  }
  // A page fires many calls at once: the longest queue the system allows.
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor_.non_blocking(true, ec);
  if (ec) {
    acceptor_.close(ec);
    return {0, Error("127.0.0.1:" + std::to_string(port) + " 포트를 열 수 없습니다")};
  }
  return {acceptor_.local_endpoint(ec).port(), {}};
}

void BridgeServer::Core::run() {
  pool_.start();
  accept();
  // Nothing throws out of the handlers; this is for what nobody foresaw.
  for (;;) {
    try {
      io_.run();
      break;
    } catch (const std::exception& e) {
      logger::writeRaw(escapeControls(std::string("http: ") + e.what()));
    }
  }
  // Calls still running are answered once they end.
  pool_.stop();
  io_.restart();
  io_.run();
}

void BridgeServer::Core::stop() {
  if (stopping_.exchange(true)) return;
  asio::post(io_, [this] {
    error_code ec;
    acceptor_.close(ec);
    // Copied: closing may end a connection, which leaves the set.
    std::vector<Connection*> all(connections_.begin(), connections_.end());
    for (Connection* c : all) c->onStop();
  });
}

void BridgeServer::Core::accept() {
  acceptor_.async_accept([this](error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: try again in a moment rather than spin.
      auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      timer->async_wait([this, timer](error_code) {
        if (acceptor_.is_open()) accept();
      });
      return;
    }
    take(std::move(sock));
    // What else is waiting is taken now, not one per turn of the loop: a
    // flood of connections would otherwise fill the system's queue, and
    // the page's next connection would wait there for the system to
    // retry it.
    for (std::size_t i = 0; i < kAcceptBatch; ++i) {
      tcp::socket next(io_);
      error_code more;
      acceptor_.accept(next, more);  // the acceptor does not block: "would block" when none
      if (more) break;
      take(std::move(next));
    }
    accept();
  });
}

void BridgeServer::Core::take(tcp::socket sock) {
  prepareConnection(static_cast<std::uintptr_t>(sock.native_handle()), false);
  if (makeRoom()) {
    std::make_shared<Connection>(*this, std::move(sock))->start();
  } else {
    error_code ignored;
    sock.close(ignored);
  }
}

BridgeServer::Core::Connection::Connection(Core& core, tcp::socket sock)
    : core_(core), sock_(std::move(sock)), timer_(core.io_) {
  core_.connections_.insert(this);
  openAt_ = core_.open_.insert(core_.open_.end(), this);
  inOpen_ = true;
}

BridgeServer::Core::Connection::~Connection() {
  leaveOpen();
  releaseBody();
  core_.connections_.erase(this);
  if (feed_) feed_->leave();
}

void BridgeServer::Core::Connection::onStop() {
  if (state_ == State::Calling || state_ == State::Writing) return;
  close();
}

void BridgeServer::Core::Connection::close() {
  state_ = State::Closed;
  leaveOpen();
  disarm();
  if (heartbeat_) heartbeat_->cancel();
  if (batch_) batch_->cancel();
  error_code ec;
  sock_.close(ec);
}

BridgeServer::BridgeServer(Router router) : core_(std::make_unique<Core>(std::move(router))) {}
BridgeServer::~BridgeServer() = default;

Result<std::uint16_t> BridgeServer::bind(std::uint16_t port) { return core_->bind(port); }
void BridgeServer::run() { core_->run(); }
void BridgeServer::stop() { core_->stop(); }

}  // namespace qv::shell
