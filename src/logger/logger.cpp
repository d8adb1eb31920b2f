#include "logger/logger.hpp"

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "core/control_escape.hpp"
#include "core/folders.hpp"
#include "core/path_text.hpp"
#include "logger/clock.hpp"
#include "logger/log_file.hpp"
#include "platform/local_time.hpp"

namespace qv::logger {

namespace {

enum class State { NotOpen, Open, Closed };

struct Sink {
  std::mutex mu;
  State state = State::NotOpen;
  int fd = -1;
  std::filesystem::path name;
};

Sink& sink() {
  static Sink s;
  return s;
}

std::tm localTime(std::chrono::system_clock::time_point t) {
  return platform::localTime(std::chrono::system_clock::to_time_t(t));
}

std::string strftimeOf(const std::tm& tm, const char* fmt) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

void Init(const std::filesystem::path& folder) {
  std::filesystem::path logs = folder / "Logs";
  makeFolders(logs);  // a failure shows at the open below
  std::string date = strftimeOf(localTime(now()), "%Y-%m-%d");
  std::filesystem::path file = logs / pathFromUtf8("launcher_" + date + ".log");
  // Without waiting, and only onto a regular file: a FIFO in its place would
  // hang the start (or swallow the lines).
  int fd = sys::openLog(file);
  if (fd < 0) return;
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) sys::closeLog(s.fd);
  s.fd = fd;
  s.name = file;
  s.state = State::Open;
}

void Close() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) sys::closeLog(s.fd);
  s.fd = -1;
  if (s.state == State::Open) s.state = State::Closed;
}

std::filesystem::path FileName() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  return s.state == State::Open ? s.name : std::filesystem::path();
}

std::string_view tag(Level level) {
  switch (level) {
    case Level::Info: return "[INFO]  ";
    case Level::Warn: return "[WARN]  ";
    case Level::Error: return "[ERROR] ";
  }
  return "";
}

namespace {

// One line: header, then the message. One call, one line: a line feed inside
// a message (a typed name, a library's text) is written as "\n", so it cannot
// forge a line of its own.
void writeLine(std::string_view message) {
  std::string line = strftimeOf(localTime(now()), "%Y/%m/%d %H:%M:%S ");
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  line += escapeControls(message);
  line.push_back('\n');
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  switch (s.state) {
    // One write per line keeps concurrent lines whole.
    case State::NotOpen: sys::writeAll(sys::standardError(), line); break;
    case State::Open: sys::writeAll(s.fd, line); break;
    case State::Closed: break;  // closed at shutdown: the line is lost
  }
}

}  // namespace

void writeRaw(std::string_view message) { writeLine(cutAfter(message, TextLimit)); }

void write(Level level, std::string_view message) {
  std::string text(tag(level));
  text += message;
  writeLine(text);
}

std::string formatLine(std::string_view fmt, std::vector<FormatArg> args) {
  for (FormatArg& a : args) {
    if (a.text.size() > TextLimit) a.text = cutAfter(a.text, TextLimit);
  }
  return formatArgs(fmt, args);
}

namespace {
std::mutex clockMu;
std::function<std::chrono::system_clock::time_point()> clockFn;
}  // namespace

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(clockMu);
  return clockFn ? clockFn() : std::chrono::system_clock::now();
}

void setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(clockMu);
  clockFn = std::move(clock);
}

void resetForTesting() {
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) sys::closeLog(s.fd);
  s.fd = -1;
  s.name.clear();
  s.state = State::NotOpen;
}

bool captureStandardError() {
  if (FileName().empty()) return false;  // the lines would come back here
  const int in = sys::redirectStandardError();
  if (in < 0) return false;
  std::thread([in] {
    std::string pending;
    char buf[4096];
    for (;;) {
      const long n = sys::readSome(in, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        writeRaw(std::string_view(pending).substr(0, nl));
        pending.erase(0, nl + 1);
      }
      // A line that never ends still reaches the file, cut like any message.
      if (pending.size() > TextLimit) {
        writeRaw(pending);
        pending.clear();
      }
    }
    if (!pending.empty()) writeRaw(pending);
    sys::closeLog(in);
  }).detach();
  return true;
}

}  // namespace qv::logger
