// Collects the events of quorvane-web's /bridge/events stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace qv::test {

struct Event {
  std::string name;
  nlohmann::json data;
};

class EventStream {
 public:
  // `key` is the run's bridge key, sent as the X-Quorvane-Key header.
  EventStream(int port, const std::string& key) : client_("127.0.0.1", port) {
    client_.set_read_timeout(300, 0);
    thread_ = std::thread([this, key] {
      client_.Get("/bridge/events", {{"X-Quorvane-Key", key}}, [this](const char* data, std::size_t len) {
        std::lock_guard lock(mu_);
        connected_ = true;
        buffer_.append(data, len);
        parse();
        cv_.notify_all();
        return !stop_;
      });
    });
    // Events emitted before the server registered the stream would be missed.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return connected_; });
  }
  ~EventStream() {
    stop_ = true;
    client_.stop();
    thread_.join();
  }

  // Waits until `count` events named `name` have arrived (or the time is up).
  std::vector<Event> waitFor(const std::string& name, std::size_t count = 1,
                             std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return countLocked(name) >= count; });
    return events_;
  }
  // Waits until an event named `name` carrying exactly `data` has arrived:
  // events may come after the answer of the call that sent them.
  bool waitForData(const std::string& name, const nlohmann::json& data,
                   std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto& e : events_) {
        if (e.name == name && e.data == data) return true;
      }
      return false;
    });
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits for an event whose data holds every key of `fields` with its value.
  bool waitForFields(const std::string& name, const nlohmann::json& fields,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto& e : events_) {
        if (e.name == name && holds(e.data, fields)) return true;
      }
      return false;
    });
  }
  static bool holds(const nlohmann::json& data, const nlohmann::json& fields) {
    if (!data.is_object()) return false;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (!data.contains(it.key()) || data[it.key()] != it.value()) return false;
    }
    return true;
  }

  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  std::size_t countLocked(const std::string& name) const {
    std::size_t n = 0;
    for (auto& e : events_) n += e.name == name;
    return n;
  }
  void parse() {
    std::size_t end;
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      std::string frame = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      Event e;
      std::size_t pos = 0;
      while (pos <= frame.size()) {
        std::size_t nl = frame.find('\n', pos);
        std::string line = frame.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) e.data = nlohmann::json::parse(line.substr(6), nullptr, false);
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
      if (!e.name.empty()) events_.push_back(e);
    }
  }

  httplib::Client client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  std::string buffer_;
  std::vector<Event> events_;
};

}  // namespace qv::test
