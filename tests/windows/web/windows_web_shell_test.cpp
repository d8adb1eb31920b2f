// quorvane-web.exe as a player's machine runs it: a copy in a Korean-named
// folder, started by this program, driven over Winsock on loopback, with the
// API served by the fake server in this process, and ended by the console's
// Ctrl+Break as a closed console window or a shutdown would end it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/constants.hpp"
#include "core/path_text.hpp"
#include "fakes/fake_server.hpp"
#include "platform/own_process.hpp"
#include "support/test_files.hpp"
#include "windows/support/loopback.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::fakes::FakeServer;
using qv::fakes::Reply;
using qv::pathFromUtf8;
using qv::utf8Of;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kIntegrity = "/ashveil/api/file_integrity.php";

int buildPort() {
  const std::string domain = qv::config::ServerDomain;
  return domain.rfind("127.0.0.1:", 0) == 0 ? std::stoi(domain.substr(10)) : 0;
}

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// A client connection on loopback, with a time limit on every read.
class Connection {
 public:
  explicit Connection(int port) {
    sockaddr_in addr = qv::testing::loopbackAddress(port);
    sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::closesocket(sock_);
      sock_ = INVALID_SOCKET;
    }
  }
  ~Connection() {
    if (sock_ != INVALID_SOCKET) ::closesocket(sock_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(const std::string& bytes) {
    return sock_ != INVALID_SOCKET && ::send(sock_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
                                          static_cast<int>(bytes.size());
  }
  // Reads until `needle` has arrived, the peer closes or the time is up.
  bool readUntil(const std::string& needle, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (received_.find(needle) == std::string::npos && !closed_ && Clock::now() < deadline) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(sock_, &set);
      timeval tv{0, 50000};
      if (::select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
      char buf[16384];
      const int n = ::recv(sock_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
      } else {
        received_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return received_.find(needle) != std::string::npos;
  }
  const std::string& received() const { return received_; }

 private:
  SOCKET sock_ = INVALID_SOCKET;
  std::string received_;
  bool closed_ = false;
};

// One request on a connection of its own; the answer is read to the close.
Answer roundTrip(int port, const std::string& request) {
  Connection c(port);
  Answer a;
  if (!c.send(request)) return a;
  c.readUntil("\x01never", 30s);
  const std::string& got = c.received();
  const auto end = got.find("\r\n\r\n");
  if (got.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return a;
  a.status = std::stoi(got.substr(9, 3));
  a.head = got.substr(0, end + 2);
  a.body = got.substr(end + 4);
  return a;
}

// quorvane-web.exe copied into a folder of its own (its Logs folder, with
// settings.json, is beside it) and started with its output on a pipe.
class WebExe {
 public:
  WebExe() {
    dir_ = tmp_.path() / pathFromUtf8("런처 폴더");
    fs::create_directories(dir_);
    fs::copy_file(qv::platform::exeDir() / L"quorvane-web.exe", dir_ / L"quorvane-web.exe");
  }
  ~WebExe() {
    if (process_) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, 10000);
      ::CloseHandle(process_);
    }
    if (out_) ::CloseHandle(out_);
  }

  // Starts it and waits for the ready line; the port, or 0.
  int start() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!::CreatePipe(&out_, &write, &sa, 0)) return 0;
    ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + (dir_ / L"quorvane-web.exe").wstring() + L"\" --port 0";
    // A process group of its own, so the console's Ctrl+Break can be sent to
    // it alone.
    const BOOL ok = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                                     dir_.c_str(), &si, &pi);
    ::CloseHandle(write);
    if (!ok) return 0;
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;

    const std::string ready = "listening on http://127.0.0.1:";
    const auto deadline = Clock::now() + 60s;
    while (output_.find('\n') == std::string::npos && Clock::now() < deadline) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(out_, nullptr, 0, nullptr, &avail, nullptr)) break;
      if (avail == 0) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      char buf[4096];
      DWORD n = 0;
      if (!::ReadFile(out_, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
      output_.append(buf, n);
    }
    const auto at = output_.find(ready);
    const auto slash = output_.find("/?key=", at);
    if (at == std::string::npos || slash == std::string::npos) return 0;
    port_ = std::stoi(output_.substr(at + ready.size(), slash - at - ready.size()));
    key_ = output_.substr(slash + 6, output_.find_first_of("\r\n", slash) - slash - 6);
    return port_;
  }

  // Ctrl+C on its console, as a player presses it; the exit code, or a
  // negative number when it could not be sent or the program did not end.
  int stop() {
    // Events go to every program on a console: this one joins the
    // program's console for the moment, ignoring the event itself.
    ::FreeConsole();
    if (!::AttachConsole(pid_)) {
      std::fprintf(stderr, "AttachConsole: %lu\n", ::GetLastError());
      return -3;
    }
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    const BOOL sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!sent) std::fprintf(stderr, "GenerateConsoleCtrlEvent: %lu\n", ::GetLastError());
    ::FreeConsole();
    if (!sent) return -2;
    if (::WaitForSingleObject(process_, 15000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return static_cast<int>(code);
  }

  std::string request(const std::string& method, const std::string& target, const std::string& headers,
                      const std::string& body = "") const {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nConnection: close\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }
  // POST /bridge/call/<op> with the key; the answer's JSON (null when it is none).
  json call(const std::string& op, const json& args, int wantStatus = 200) const {
    Answer a = roundTrip(port_, request("POST", "/bridge/call/" + op, "X-Quorvane-Key: " + key_ + "\r\n", args.dump()));
    EXPECT_EQ(a.status, wantStatus) << op << "\n" << a.head << a.body;
    return json::parse(a.body, nullptr, false);
  }

  int port() const { return port_; }
  const std::string& key() const { return key_; }
  const fs::path& dir() const { return dir_; }
  const fs::path& tmp() const { return tmp_.path(); }
  std::string log() const {
    std::string all;
    if (!fs::exists(dir_ / L"Logs")) return all;
    for (const auto& e : fs::directory_iterator(dir_ / L"Logs")) {
      if (e.path().extension() == L".log") all += qv::testing::readFile(e.path());
    }
    return all;
  }

 private:
  qv::testing::TempDir tmp_;
  fs::path dir_;
  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  DWORD pid_ = 0;
  std::string output_;
  int port_ = 0;
  std::string key_;
};

// The whole contract in one run: starting a Windows program under Wine
// costs seconds, so the steps share one process.
TEST(WindowsWebShell, AnswersTheBridgeAndEndsOnCtrlBreak) {
  ASSERT_NE(buildPort(), 0) << "the build's server address is not on loopback";
  FakeServer fake(buildPort());
  WebExe web;
  ASSERT_GT(web.start(), 0) << "no ready line";
  const int port = web.port();
  ASSERT_EQ(web.key().size(), 43u) << web.key();

  {
    SCOPED_TRACE("the start address gives the page the key, no cookie");
    Answer a = roundTrip(port, web.request("GET", "/?key=" + web.key(), ""));
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_NE(a.body.find("<meta name=\"quorvane-key\" content=\"" + web.key() + "\">"), std::string::npos);
    EXPECT_EQ(a.head.find("Set-Cookie"), std::string::npos) << a.head;
    EXPECT_NE(a.head.find("Referrer-Policy: no-referrer\r\n"), std::string::npos) << a.head;
    Answer page = roundTrip(port, web.request("GET", "/", ""));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(web.key()), std::string::npos);
    EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << page.head;
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none';"), std::string::npos) << page.head;
  }
  {
    SCOPED_TRACE("a call without the key is refused and does nothing");
    const std::string save = json::array({{{"username", "침입자"}}}).dump();
    for (const std::string& headers : {std::string(), std::string("X-Quorvane-Key: wrong\r\n"),
                                       "Cookie: quorvane_key=" + web.key() + "\r\n"}) {
      Answer a = roundTrip(port, web.request("POST", "/bridge/call/SaveSettings", headers, save));
      EXPECT_EQ(a.status, 403) << headers;
      EXPECT_EQ(a.body, R"({"error":"forbidden"})");
    }
    EXPECT_FALSE(fs::exists(web.dir() / L"Logs" / L"settings.json"));
  }

  EXPECT_EQ(web.call("GetVersion", json::array()), json({{"result", "3.5.10"}}));
  EXPECT_EQ(web.call("NoSuchOperation", json::array(), 404), json({{"error", "unknown operation: NoSuchOperation"}}));

  {
    SCOPED_TRACE("settings with a token, stored protected");
    const json record = {{"game_path", "Q:\\게임"}, {"username", "김철수"}, {"account_id", 7},
                         {"auto_login", true},      {"remember_me", true},   {"session_token", "토큰-tok-123"}};
    EXPECT_EQ(web.call("SaveSettings", json::array({record})), json({{"result", nullptr}}));
    EXPECT_EQ(web.call("LoadSettings", json::array()), json({{"result", record}}));
    const std::string stored = qv::testing::readFile(web.dir() / L"Logs" / L"settings.json");
    EXPECT_EQ(stored.find("tok-123"), std::string::npos) << stored;
    const json file = json::parse(stored, nullptr, false);
    EXPECT_EQ(file.value("session_token", std::string()).rfind("qvd1:", 0), 0u) << stored;
  }

  // A game folder with a Korean name and a Korean file name; a file is
  // missing, one is changed and one is foreign.
  const fs::path game = web.tmp() / pathFromUtf8("게임 폴더");
  const std::string fresh = "새 내용 fresh", good = "good bytes";
  qv::testing::writeFile(game / L"Data" / L"common.MPQ", "common");
  qv::testing::writeFile(game / L"Data" / L"koKR" / L"expansion-locale-koKR.MPQ", "locale");
  qv::testing::writeFile(game / L"Data" / pathFromUtf8("한글 파일.MPQ"), good);
  qv::testing::writeFile(game / L"Data" / L"changed.MPQ", "tampered");
  qv::testing::writeFile(game / L"Data" / L"foreign.MPQ", "cheat");
  fs::copy_file(qv::platform::exeDir() / L"qv_standin.exe", game / L"WoW.exe");
  const json manifest = {
      {"success", true},
      {"files",
       {{{"file_path", "WoW.exe"}, {"file_hash", ""}, {"file_size", 0}},
        {{"file_path", "Data/common.MPQ"}, {"file_hash", qv::testing::sha256Hex("common")}, {"file_size", 6}},
        {{"file_path", "Data/koKR/expansion-locale-koKR.MPQ"},
         {"file_hash", qv::testing::sha256Hex("locale")},
         {"file_size", 6}},
        {{"file_path", "Data/한글 파일.MPQ"}, {"file_hash", qv::testing::sha256Hex(good)}, {"file_size", good.size()}},
        {{"file_path", "Data/새 파일.MPQ"},
         {"file_hash", qv::testing::sha256Hex(fresh)},
         {"file_size", fresh.size()},
         {"download_url", fake.url("/files/new")}},
        {{"file_path", "Data/changed.MPQ"},
         {"file_hash", qv::testing::sha256Hex(fresh)},
         {"file_size", fresh.size()},
         {"download_url", fake.url("/files/changed")}}}}};
  fake.on(std::string(kIntegrity) + "?action=get_file_list&client_type=tbc", Reply::json(manifest.dump()));
  fake.on(std::string(kIntegrity) + "?action=get_exclude_patterns&client_type=tbc",
          Reply::json(R"({"success":true,"patterns":[]})"));
  fake.on("/files/new", Reply::bytes(fresh));
  fake.on("/files/changed", Reply::bytes(fresh));

  {
    SCOPED_TRACE("verify and repair against the fake server");
    Connection events(port);
    ASSERT_TRUE(events.send("GET /bridge/events?key=" + web.key() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(port) + "\r\n\r\n"));
    ASSERT_TRUE(events.readUntil(": connected\n\n", 10s)) << events.received();
    EXPECT_NE(events.received().find("Content-Type: text/event-stream\r\n"), std::string::npos);

    json verify = web.call("VerifyFiles", {utf8Of(game), "tbc"});
    // The folder's own separator; which one is not what is checked here.
    for (auto& p : verify["result"]["problems"]) {
      std::string path = p["path"];
      for (char& c : path) c = c == '\\' ? '/' : c;
      p["path"] = path;
    }
    EXPECT_EQ(verify, json({{"result",
                             {{"total_files", 6},
                              {"problems",
                               {{{"path", "Data/새 파일.MPQ"}, {"status", "missing"}},
                                {{"path", "Data/changed.MPQ"}, {"status", "corrupted"}},
                                {{"path", "Data/foreign.MPQ"}, {"status", "unauthorized"}}}},
                              {"needs_repair", true}}}}))
        << verify.dump();
    EXPECT_TRUE(events.readUntil("event: verify:start\ndata: 6\n\n", 10s)) << events.received();

    EXPECT_EQ(web.call("RepairFiles", {utf8Of(game), "tbc"}), json({{"result", nullptr}}));
    EXPECT_TRUE(events.readUntil("event: repair:progress\n", 10s)) << events.received();
    EXPECT_EQ(qv::testing::readFile(game / L"Data" / pathFromUtf8("새 파일.MPQ")), fresh);
    EXPECT_EQ(qv::testing::readFile(game / L"Data" / L"changed.MPQ"), fresh);
    EXPECT_EQ(qv::testing::readFile(game / L"Data" / pathFromUtf8("한글 파일.MPQ")), good);
    EXPECT_FALSE(fs::exists(game / L"Data" / L"foreign.MPQ"));
    const json again = web.call("VerifyFiles", {utf8Of(game), "tbc"});
    EXPECT_EQ(again["result"]["needs_repair"], false) << again.dump();
  }
  {
    SCOPED_TRACE("the game starts from its folder");
    const fs::path record = web.tmp() / pathFromUtf8("실행 기록.txt");
    // Started without arguments, the stand-in records where this file says.
    qv::testing::writeFile(game / L"standin-record.txt", utf8Of(record));
    EXPECT_EQ(web.call("LaunchGame", {utf8Of(game)}), json({{"result", nullptr}}));
    EXPECT_TRUE(qv::testing::eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(qv::testing::lines(qv::testing::readFile(record)).at(0), utf8Of(game));
    const std::string log = web.log();
    EXPECT_NE(log.find("[INFO]  게임 실행: " + utf8Of(game) + " (type=tbc)"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO]  게임 실행 성공 (type=tbc)"), std::string::npos) << log;
  }

  EXPECT_EQ(web.stop(), 0);
  EXPECT_NE(web.log().find("[INFO]  === Quorvane 종료 ==="), std::string::npos) << web.log();
}

}  // namespace
