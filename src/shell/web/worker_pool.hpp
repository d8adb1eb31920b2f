// The threads that run the browser shell's calls: a fixed number of them
// taking calls from a bounded queue, so that a flood of calls costs neither
// threads nor memory without end. Connections themselves hold no thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::shell {

class WorkerPool {
 public:
  // Runs the call, or (cancelled) only lets it go: the pool has stopped.
  using Work = std::function<void(bool cancelled)>;

  WorkerPool(std::size_t threads, std::size_t maxQueued) : threadCount_(threads), maxQueued_(maxQueued) {}
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Not in the constructor: threads started before the program has set up
  // its signals would take them (see onStopRequest).
  void start();
  // False when the queue is full or the pool has stopped; `w` is not kept.
  bool submit(Work w);
  // Lets running calls finish, cancels the waiting ones, joins the threads.
  void stop();

 private:
  void run();

  const std::size_t threadCount_;
  const std::size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::deque<Work> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace qv::shell
