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
// The request body, after the head, must arrive within this time.
inline constexpr std::chrono::seconds BodyTimeout{5};
// An answer that makes no progress for this long is given up.
inline constexpr std::chrono::seconds WriteTimeout{5};
// A longer head is refused (431).
inline constexpr std::size_t MaxHeadBytes = 16 * 1024;
// A longer body is refused (413). The page's largest arguments are texts
// the player typed or pasted; this only keeps memory bounded.
inline constexpr std::size_t MaxBodyBytes = 32 * 1024 * 1024;

// Connections waiting for their head; past it the oldest is closed.
inline constexpr std::size_t MaxWaitingConnections = 512;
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

}  // namespace qv::shell
