#include "shell/web/worker_pool.hpp"

#include <utility>

namespace qv::shell {

void WorkerPool::start() {
  std::lock_guard lock(mu_);
  if (stopped_ || !threads_.empty()) return;
  for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { run(); });
}

bool WorkerPool::submit(Work w) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || queue_.size() >= maxQueued_) return false;
    queue_.push_back(std::move(w));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  for (auto& w : queue_) w(true);
  queue_.clear();
}

void WorkerPool::run() {
  for (;;) {
    Work w;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      w = std::move(queue_.front());
      queue_.pop_front();
    }
    w(false);
  }
}

}  // namespace qv::shell
