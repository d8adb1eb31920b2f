#include "launcher/trailing_hash.hpp"

#include <algorithm>
#include <system_error>

#include "core/format.hpp"
#include "launcher/hash.hpp"

namespace qv::launcher {
TrailingHash::TrailingHash(platform::ReadBack file, std::string name) : file_(std::move(file)), name_(std::move(name)) {
  try {
    reader_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: finish() reads the whole file itself.
  }
}

TrailingHash::~TrailingHash() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void TrailingHash::advance(std::int64_t written) {
  {
    std::lock_guard lock(mutex_);
    written_ = written;
  }
  wake_.notify_all();
}

Result<std::string> TrailingHash::finish() {
  std::unique_lock lock(mutex_);
  last_ = true;
  if (!reader_.joinable()) {
    lock.unlock();
    run();
    return result_;
  }
  wake_.notify_all();
  wake_.wait(lock, [this] { return done_; });
  lock.unlock();
  if (reader_.joinable()) reader_.join();  // the file is closed before the caller moves it
  return result_;
}

void TrailingHash::run() {
  Result<std::string> result;
  {
    // Closed on the way out, before finish() answers: the file can then be renamed.
    platform::ReadBack file = std::move(file_);
    if (!file.isOpen()) {
      result = {{}, Error(qv::format("read %s: not open", name_))};
    } else {
      ReadBuffer buf;
      unsigned char* const bytes = buf.data();
      Sha256 sha;
      std::int64_t read = 0;
      for (;;) {
        std::int64_t target = 0;
        bool last = false;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return stopped_ || last_ || written_ > read; });
          if (stopped_) return;
          target = written_;
          last = last_;
        }
        // Reads only what the writer has announced, so an end of file here
        // means the disk holds less than was written.
        while (read < target) {
          const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(target - read, buf.size()));
          const auto n = file.readAt(read, bytes, want);
          if (!n.ok()) {
            result = {{}, Error(qv::format("read %s: %s", name_, n.err.message()))};
            break;
          }
          if (n.value == 0) {
            result = {{}, Error(qv::format("read %s: %lld bytes on disk, %lld written", name_,
                                           static_cast<long long>(read), static_cast<long long>(target)))};
            break;
          }
          sha.update(bytes, n.value);
          read += static_cast<std::int64_t>(n.value);
        }
        if (result.err) break;
        if (last && read == target) {
          // Nothing may follow what was written.
          unsigned char extra = 0;
          const auto n = file.readAt(read, &extra, 1);
          if (!n.ok()) {
            result = {{}, Error(qv::format("read %s: %s", name_, n.err.message()))};
          } else if (n.value != 0) {
            result = {{}, Error(qv::format("read %s: more bytes on disk than written", name_))};
          } else {
            std::string hex = sha.hexDigest();
            result = hex.empty() ? Result<std::string>{{}, Error("sha256: digest failed")}
                                 : Result<std::string>{std::move(hex), {}};
          }
          break;
        }
      }
    }
  }
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
  done_ = true;
  wake_.notify_all();
}

}  // namespace qv::launcher
