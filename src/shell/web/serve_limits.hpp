// Limits of the browser shell's HTTP server: how long a client may take and
// how much it may hold, so that nothing a local program keeps open can keep
// the page's calls from being answered.
#pragma once

#include <chrono>
#include <cstddef>

namespace qv::shell {

// A connection's whole request head must arrive within this time, counted
// from its connect (or from the end of its previous answer, on keep-alive).
// A browser sends its head in one write; the time only has to cover a busy
// machine. Waiting connections hold a descriptor, never a worker.
inline constexpr std::chrono::seconds HeadTimeout{3};
// The request body, after the head, must arrive within this time; so must
// the rest of a refused request's body that is read away.
inline constexpr std::chrono::seconds BodyTimeout{5};
// A whole answer (or one chunk of an event stream) must be written within
// this time, however the client paces its reading.
inline constexpr std::chrono::seconds WriteTimeout{5};
// A longer head is refused (431).
inline constexpr std::size_t MaxHeadBytes = 16 * 1024;
// A longer call body is refused (413). The page's largest arguments are
// texts the player typed or pasted; this keeps memory bounded.
inline constexpr std::size_t MaxBodyBytes = 4 * 1024 * 1024;
// The bodies of all calls being read, waiting or running together; a call
// that would pass it is answered 503 at once. Decoding one costs a few
// times its size, so this bounds the memory the calls can hold.
inline constexpr std::size_t MaxBodyBytesInFlight = 32 * 1024 * 1024;

// Open connections, whatever they are doing (waiting for a head, reading or
// reading away a body, waiting for a call, writing, streaming). Past it one
// is closed: the oldest that made a request without the key, else the
// oldest that has not finished its first request; one that showed the key
// never is (a new connection is refused when only such ones are open).
inline constexpr std::size_t MaxConnections = 512;
// Requests answered on one connection while the client had already sent the
// next one (pipelining, which browsers do not do): past it the connection is
// closed after its answer, so a client that sends many and reads none cannot
// make the server write answers for long.
inline constexpr std::size_t MaxPipelinedRequests = 16;
// Threads that run the calls, each call on one; connections themselves
// hold no thread.
inline constexpr std::size_t WorkerThreads = 64;
// Calls with their whole request waiting for a worker; past it the answer
// is 503 at once.
inline constexpr std::size_t MaxQueuedRequests = 256;
// Requests answered on one keep-alive connection before it is closed.
inline constexpr std::size_t MaxRequestsPerConnection = 100;
// Open event streams; a new one past this ends the oldest (each keeps its
// undelivered events in memory).
inline constexpr std::size_t MaxEventStreams = 16;
// Undelivered events one stream may hold; a stream whose client reads too
// slowly for this is ended (a page still open reconnects).
inline constexpr std::size_t MaxPendingEventBytes = 4 * 1024 * 1024;

}  // namespace qv::shell
