// The browser shell's HTTP server: the HTTP library's routing and answers,
// with its own handling of connections so that clients that hold them open
// (idle, sending their request head slowly, reading event streams) cannot
// starve the page's calls.
//
// A connection waits for its request head in one epoll thread, holding no
// worker, until the whole head has arrived (at most HeadTimeout). Only then
// does a worker read and answer it; on keep-alive it goes back to wait for
// the next head. Nothing is read past the request, so pipelined requests
// stay in the socket and are answered one after the other, in order.
#pragma once

#include <memory>

#include <httplib.h>

namespace qv::shell {

class BridgeServer : public httplib::Server {
 public:
  BridgeServer();
  ~BridgeServer() override;

 private:
  class Core;
  friend class Core;

  // Called by the library for every accepted connection, on its accept thread.
  bool process_and_close_socket(socket_t sock) override;
  // Reads and answers one request whose head has arrived; true when the
  // connection can wait for another request.
  bool answerOne(httplib::Stream& strm, bool last, bool& clientClosed);

  std::shared_ptr<Core> core_;
};

}  // namespace qv::shell
