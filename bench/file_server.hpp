// What the download benchmarks share: loopback file servers (the benchmark
// program started again with --serve, so its memory and CPU are not the
// client's, and nginx, as players' downloads come from a real web server)
// and generated source files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "xorshift.hpp"

extern char** environ;

namespace qv::bench {

// Serves the files below root on a free loopback port, written to portFile.
inline int serveFiles(const std::filesystem::path& root, const std::filesystem::path& portFile) {
  httplib::Server server;
  server.Get(R"(/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::filesystem::path file = root / req.matches[1].str();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      res.status = 404;
      return;
    }
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          static thread_local std::vector<char> buf(256 * 1024);
          const ssize_t n = ::pread(fd, buf.data(), std::min(length, buf.size()), static_cast<off_t>(offset));
          if (n <= 0) return false;
          return sink.write(buf.data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::ofstream(portFile) << port << "\n";
  server.listen_after_bind();
  return 0;
}

// This program again with --serve <source> <port file>; stopped when it goes.
class FileServer {
 public:
  FileServer(const std::filesystem::path& source, const std::filesystem::path& portFile) {
    std::filesystem::remove(portFile);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const char* argv[] = {self.c_str(), "--serve", source.c_str(), portFile.c_str(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      std::cerr << "cannot start the server\n";
      std::exit(1);
    }
    int port = 0;
    for (int i = 0; i < 100 && port == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream(portFile) >> port;
    }
    base_ = "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  ~FileServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = 0;
  std::string base_;
};

// nginx serving `source` at "/" through bench/nginx.sh, with its
// configuration in a folder of its own; stopped when this goes.
class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& source) {
    char tmpl[] = "/tmp/qv-bench-nginx-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::cerr << "cannot make nginx's folder\n";
      std::exit(1);
    }
    dir_ = tmpl;
    const std::string script = std::string(QV_BENCH_DIR) + "/nginx.sh";
    const std::string root = std::filesystem::absolute(source).string();
    const char* argv[] = {"bash", script.c_str(), dir_.c_str(), root.c_str(), "/", nullptr};
    if (posix_spawnp(&pid_, "bash", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      std::cerr << "cannot start nginx\n";
      std::exit(1);
    }
    // Up once it answers on the port the script chose.
    for (int i = 0; i < 100 && base_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int port = 0;
      std::ifstream(dir_ / "port") >> port;
      if (port == 0) continue;
      httplib::Client probe("127.0.0.1", port);
      if (probe.Head("/")) base_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    if (base_.empty()) {
      std::cerr << "nginx did not start; its log: " << (dir_ / "error.log") << "\n";
      std::exit(1);
    }
  }
  ~NginxServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = 0;
  std::filesystem::path dir_;
  std::string base_;
};

// Pseudo-random bytes, made once and reused while the size matches.
inline void generate(const std::filesystem::path& file, std::int64_t size) {
  if (std::filesystem::exists(file) && static_cast<std::int64_t>(std::filesystem::file_size(file)) == size) return;
  std::cout << "generating " << file << " ...\n";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 20);
  XorShift rng{0x243F6A8885A308D3ull};
  for (std::int64_t left = size; left > 0;) {
    for (std::size_t k = 0; k < buf.size(); k += 8) {
      const std::uint64_t v = rng.next();
      std::memcpy(buf.data() + k, &v, 8);
    }
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
    out.write(buf.data(), static_cast<std::streamsize>(n));
    left -= static_cast<std::int64_t>(n);
  }
}

}  // namespace qv::bench
