// How the server keeps to the limits of serve_limits.hpp: the cap on open
// connections (which one is closed to make room), the bodies in flight, and
// the one deadline each connection's current operation has.
#include "shell/web/serve_limits.hpp"

#include "shell/web/server_connection.hpp"

namespace qv::shell {

bool BridgeServer::Core::makeRoom() {
  if (open_.size() < MaxConnections) return true;
  Connection* victim = nullptr;
  for (Connection::Trust wanted : {Connection::Trust::Keyless, Connection::Trust::Unknown}) {
    for (Connection* c : open_) {
      if (c->trust() == wanted) {
        victim = c;
        break;
      }
    }
    if (victim) break;
  }
  if (!victim) return false;
  victim->evict();
  return true;
}

void BridgeServer::Core::Connection::leaveOpen() {
  if (!inOpen_) return;
  core_.open_.erase(openAt_);
  inOpen_ = false;
}

bool BridgeServer::Core::Connection::reserveBody(std::size_t bytes) {
  if (core_.bodyBytesInFlight_ + bytes > MaxBodyBytesInFlight) return false;
  core_.bodyBytesInFlight_ += bytes;
  reserved_ = bytes;
  return true;
}

void BridgeServer::Core::Connection::releaseBody() {
  core_.bodyBytesInFlight_ -= reserved_;
  reserved_ = 0;
}

void BridgeServer::Core::Connection::armTimer(std::chrono::steady_clock::duration d) {
  const std::uint64_t armed = ++timerGeneration_;
  timer_.expires_after(d);
  timer_.async_wait([self = shared_from_this(), armed](error_code ec) {
    if (ec || armed != self->timerGeneration_) return;
    error_code ignored;
    self->sock_.close(ignored);
  });
}

void BridgeServer::Core::Connection::disarm() {
  ++timerGeneration_;
  timer_.cancel();
}

}  // namespace qv::shell
