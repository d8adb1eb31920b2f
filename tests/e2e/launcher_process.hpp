// Runs a copy of a built launcher executable in a temporary folder (so its
// Logs folder is the test's own) and talks to it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "config/constants.hpp"
#include "support/test_files.hpp"

extern char** environ;

namespace qv::test {

namespace fs = std::filesystem;

// The port of the build's server address when it is on loopback, else 0.
inline int buildPort() {
  std::string domain = qv::config::ServerDomain;
  if (domain.rfind("127.0.0.1:", 0) != 0) return 0;
  return std::stoi(domain.substr(10));
}

class LauncherProcess {
 public:
  // Copies `binary` (a file name in the build folder) into a fresh folder.
  explicit LauncherProcess(const std::string& binary, const std::string& tag = "") {
    dir_ = fs::temp_directory_path() / ("qv-e2e-" + std::to_string(::getpid()) + "-" + tag + "-" +
                                        std::to_string(counter()++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    exe_ = dir_ / binary;
    fs::copy_file(fs::path(QV_TEST_BINARY_DIR) / binary, exe_);
  }
  ~LauncherProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (!std::getenv("QV_KEEP")) fs::remove_all(dir_);
  }

  const fs::path& dir() const { return dir_; }
  const fs::path& exe() const { return exe_; }

  // Starts the program; the environment can be extended with "NAME=value".
  void start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    int pipeOut[2];
    ASSERT_EQ(::pipe(pipeOut), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeOut[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipeOut[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipeOut[0]);
    std::vector<std::string> argvS{exe_.string()};
    argvS.insert(argvS.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvS) argv.push_back(a.data());
    argv.push_back(nullptr);
    // extraEnv entries replace variables of the same name.
    std::vector<std::string> envS = extraEnv;
    for (char** e = environ; *e; ++e) {
      std::string var(*e);
      std::string name = var.substr(0, var.find('='));
      bool overridden = false;
      for (auto& x : extraEnv) overridden = overridden || x.rfind(name + "=", 0) == 0;
      if (!overridden) envS.push_back(var);
    }
    std::vector<char*> envp;
    for (auto& e : envS) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, exe_.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeOut[1]);
    out_ = pipeOut[0];
  }

  // Reads output until `needle` appears or the time runs out; the output so far.
  std::string readUntil(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return output_;
  }

  // Starts quorvane-web on a free port and waits for its ready line
  // "listening on http://127.0.0.1:N/?key=K"; keeps the port and the key.
  int startWeb(const std::vector<std::string>& extraEnv = {}) {
    start({"--port", "0"}, extraEnv);
    const std::string ready = "listening on http://127.0.0.1:";
    std::string out = readUntil(ready);
    auto at = out.find(ready);
    if (at == std::string::npos) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find('\n', at) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      out = readUntil("\x01", std::chrono::milliseconds(50));
    }
    auto end = out.find('\n', at);
    if (end == std::string::npos) return -1;
    std::string url = out.substr(at + 13, end - at - 13);
    port_ = std::stoi(url.substr(17));
    auto k = url.find("/?key=");
    key_ = k == std::string::npos ? "" : url.substr(k + 6);
    return port_;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The run's bridge key from the ready line.
  const std::string& key() const { return key_; }

  // POST /bridge/call/<op> with a JSON body and the key header; returns
  // status and parsed body.
  std::pair<int, nlohmann::json> call(const std::string& op, const std::string& body = "[]") {
    return call(op, body, {{"X-Quorvane-Key", key_}});
  }
  // The same with headers of the caller's choice (none: no key at all).
  std::pair<int, nlohmann::json> call(const std::string& op, const std::string& body, const httplib::Headers& headers) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    auto res = c.Post(("/bridge/call/" + op).c_str(), headers, body, "application/json");
    if (!res) return {0, nlohmann::json(httplib::to_string(res.error()))};
    return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
  }

  // Sends a signal and waits for the exit; the exit code (-1 on a signal death or time-out).
  int stop(int sig = SIGTERM, std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (sig) ::kill(pid_, sig);
    return waitExit(limit);
  }
  int waitExit(std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        readUntil("\x01", std::chrono::milliseconds(200));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(20000);
    }
    return -1;
  }

  std::string output() { return readUntil("\x01", std::chrono::milliseconds(50)); }

  // The day's log file text ("" when none).
  std::string log() const {
    for (auto& e : fs::directory_iterator(dir_ / "Logs")) {
      if (e.path().filename().string().rfind("launcher_", 0) == 0) return qv::testing::readFile(e.path());
    }
    return "";
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path dir_, exe_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string key_;
  std::string output_;
};

}  // namespace qv::test
