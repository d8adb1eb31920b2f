// What the file, process and socket tests share: a temporary folder per test,
// whole-file reads and writes, stand-in programs that record how they were
// started, a loopback port, and waiting for what another process does.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <openssl/evp.h>
#endif
#include <random>

namespace qv::testing {

// A fresh folder under the system's temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("qv-test-" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes the whole file, creating its folders.
inline void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a text without their "\n"; a last line without one counts.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reference SHA-256 through the system library's one-shot call (OpenSSL;
// CNG on Windows).
inline std::string sha256Hex(const std::string& data) {
  unsigned char md[64];
  unsigned int len = 0;
#ifdef _WIN32
  len = 32;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0);
  ::BCryptFinishHash(hash, md, len, 0);
  ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(alg, 0);
#else
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
#endif
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

// Waits (bounded) for something a started program does on its own; true once
// it has happened.
template <typename Pred>
bool eventually(Pred done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// An executable shell script at `where` with `body` after the "#!/bin/sh" line.
inline std::filesystem::path writeScript(const std::filesystem::path& where, const std::string& body) {
  writeFile(where, "#!/bin/sh\n" + body);
  namespace fs = std::filesystem;
  fs::permissions(where, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return where;
}

// A stand-in program that records its working folder, then what the shell
// commands `inside` print, then its arguments, one per line, into `record`.
// The record is written beside and renamed, so it appears whole. `before`
// runs first, while standard output is still the program's own.
inline std::filesystem::path writeRecorder(const std::filesystem::path& where, const std::filesystem::path& record,
                                           const std::string& before = "", const std::string& inside = "") {
  return writeScript(where, "out='" + record.string() + "'\n" + before + "\n" + "{ pwd; " + inside +
                                " for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n" +
                                "mv \"$out.tmp\" \"$out\"\n");
}

// A TCP socket on a free loopback port. Bound but not listening it refuses
// connections; listening it never accepts, so a connection attempt stays
// pending where wasContacted() finds it.
class LoopbackPort {
 public:
#ifdef _WIN32
  using Socket = SOCKET;
  using Length = int;
  static void closeSocket(Socket s) { ::closesocket(s); }
#else
  using Socket = int;
  using Length = socklen_t;
  static void closeSocket(Socket s) { ::close(s); }
#endif

  explicit LoopbackPort(bool listening) {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    u_long nonBlocking = 1;
    ::ioctlsocket(fd_, FIONBIO, &nonBlocking);
#else
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Length len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listening) listen();
  }
  ~LoopbackPort() { closeSocket(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  void listen() { ::listen(fd_, 8); }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Takes one pending connection, if there is one.
  bool wasContacted() {
    const Socket c = ::accept(fd_, nullptr, nullptr);
#ifdef _WIN32
    const bool accepted = c != INVALID_SOCKET;
#else
    const bool accepted = c >= 0;
#endif
    if (accepted) closeSocket(c);
    return accepted;
  }

 private:
  Socket fd_{};
  std::uint16_t port_ = 0;
};

// A loopback port that was free a moment ago.
inline std::uint16_t freePort() { return LoopbackPort(false).port(); }

}  // namespace qv::testing
