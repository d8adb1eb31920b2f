// Quorvane.exe end to end under Wine, with a stand-in in Edge's place (the
// test build, which takes the stand-in from QUORVANE_TEST_EDGE): the
// arguments Edge gets, the keyed bridge the page reaches through the start
// address, a second start while it runs, and the end of the run when the
// window's process ends, or when the message box that stands for it without
// Edge is closed. It holds the instance lock (127.0.0.1:19824) while it runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/build_values.hpp"
#include "config/constants.hpp"
#include "core/path_text.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"
#include "platform/windows_text/edge_command.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_files.hpp"
#include "windows/support/loopback.hpp"

namespace {

namespace fs = std::filesystem;
using qv::pathFromUtf8;
using qv::utf8Of;

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// One HTTP/1.1 exchange on a connection of its own, read until the server
// closes it.
Reply httpExchange(unsigned short port, const std::string& request) {
  Reply reply;
  sockaddr_in addr = qv::testing::loopbackAddress(port);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return reply;
  }
  ::send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string all;
  char buf[4096];
  for (int n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::closesocket(s);
  const auto end = all.find("\r\n\r\n");
  reply.head = all.substr(0, end);
  reply.body = end == std::string::npos ? "" : all.substr(end + 4);
  if (all.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(all.substr(9, 3));
  return reply;
}

// The key a page answer hands its runtime ("" when none).
std::string keyInPage(const std::string& body) {
  std::smatch m;
  return std::regex_search(body, m, std::regex(R"re(<meta name="quorvane-key" content="([A-Za-z0-9_-]+)">)re")) ? m[1].str()
                                                                                                             : "";
}

std::string request(const std::string& method, const std::string& target, unsigned short port,
                    const std::string& extraHeaders = "", const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

class EdgeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder with a Korean name, as a player's game folder may have; the
    // launcher keeps its Logs/ beside itself.
    folder_ = dir_.path() / pathFromUtf8("게임 폴더");
    fs::create_directories(folder_ / "edge");
    launcher_ = folder_ / L"Quorvane.exe";
    fs::copy_file(qv::platform::exeDir() / L"quorvane-edge-test.exe", launcher_);
    edge_ = folder_ / "edge" / L"msedge.exe";
    fs::copy_file(qv::platform::exeDir() / L"qv_edge_standin.exe", edge_);
    record_ = dir_.path() / L"edge-args.txt";
    ::SetEnvironmentVariableW(L"QUORVANE_TEST_EDGE", edge_.c_str());
    ::SetEnvironmentVariableW(L"QV_EDGE_RECORD", record_.c_str());
  }
  void TearDown() override {
    // Never leave the stand-in (and so the launcher) running.
    qv::testing::writeFile(fs::path(record_.native() + L".done"), "");
    if (running_ && !running_->waitForExit(std::chrono::seconds(20))) {
      HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, running_->id());
      if (h) ::TerminateProcess(h, 1);
      if (h) ::CloseHandle(h);
      running_->waitForExit(std::chrono::seconds(10));
    }
    ::SetEnvironmentVariableW(L"QUORVANE_TEST_EDGE", nullptr);
    ::SetEnvironmentVariableW(L"QV_EDGE_RECORD", nullptr);
  }

  qv::testing::TempDir dir_;
  fs::path folder_, launcher_, edge_, record_;
  std::unique_ptr<qv::platform::WatchedProcess> running_;
};

TEST_F(EdgeWindow, StartsEdgeServesTheKeyedBridgeAndEndsWithIt) {
  auto started = qv::platform::WatchedProcess::start(launcher_, {});
  ASSERT_TRUE(started.ok()) << started.err.message();
  running_ = std::move(started.value);
  ASSERT_TRUE(qv::testing::eventually([&] { return fs::exists(record_); }, std::chrono::seconds(60)))
      << "the stand-in was not started";

  // Edge's arguments: the start address with a one-time ticket, the window
  // size, the profile under the user's local application data, no
  // first-run pages.
  const auto lines = qv::testing::lines(qv::testing::readFile(record_));
  ASSERT_EQ(lines.size(), 6u);
  std::smatch m;
  const std::regex app(R"(--app=http://127\.0\.0\.1:(\d+)/\?ticket=([A-Za-z0-9_-]{22,}))");
  ASSERT_TRUE(std::regex_match(lines[1], m, app)) << lines[1];
  const auto port = static_cast<unsigned short>(std::stoi(m[1].str()));
  const std::string ticket = m[2].str();
  const std::string profile = qv::platform::windows::edgeProfileDir(utf8Of(qv::platform::localAppDataDir()));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            qv::platform::windows::edgeArguments(lines[1].substr(6), profile));

  // The first page load trades the ticket for the page with the key; the
  // ticket is worth nothing after it (the command line and Edge's history
  // keep it), and the key is not the ticket.
  Reply start = httpExchange(port, request("GET", "/?ticket=" + ticket, port));
  EXPECT_EQ(start.status, 200) << start.head;
  const std::string key = keyInPage(start.body);
  ASSERT_EQ(key.size(), 43u) << start.body.substr(0, 300);
  EXPECT_NE(key, ticket);
  EXPECT_EQ(start.head.find("Set-Cookie"), std::string::npos) << start.head;
  Reply again = httpExchange(port, request("GET", "/?ticket=" + ticket, port));
  EXPECT_EQ(again.status, 403) << again.head;
  EXPECT_EQ(keyInPage(again.body), "");
  Reply byTicket = httpExchange(port, request("POST", "/bridge/call/GetVersion", port,
                                          "X-Quorvane-Key: " + ticket + "\r\n", "[]"));
  EXPECT_EQ(byTicket.status, 403);

  Reply version = httpExchange(port, request("POST", "/bridge/call/GetVersion", port,
                                         "X-Quorvane-Key: " + key + "\r\nContent-Type: application/json\r\n", "[]"));
  EXPECT_EQ(version.status, 200) << version.head;
  EXPECT_EQ(version.body, std::string("{\"result\":\"") + qv::config::LauncherVersion + "\"}");

  // Another local program without the key: refused, nothing runs.
  Reply keyless = httpExchange(port, request("POST", "/bridge/call/GetVersion", port,
                                         "Content-Type: application/json\r\n", "[]"));
  EXPECT_EQ(keyless.status, 403);
  EXPECT_EQ(keyless.body, "{\"error\":\"forbidden\"}");
  Reply wrongKey = httpExchange(port, request("POST", "/bridge/call/GetVersion", port,
                                          "Cookie: quorvane_key=" + key + "\r\n", "[]"));
  EXPECT_EQ(wrongKey.status, 403);

  // The runtime the page loads keeps the window a window: no context menu,
  // no file drop.
  Reply runtime = httpExchange(port, request("GET", "/quorvane-runtime.js", port));
  EXPECT_EQ(runtime.status, 200);
  EXPECT_NE(runtime.body.find("'contextmenu'"), std::string::npos);
  EXPECT_NE(runtime.body.find("'drop'"), std::string::npos);

  // A second start while this one runs ends at once and starts no browser.
  const auto before = fs::last_write_time(record_);
  auto second = qv::platform::WatchedProcess::start(launcher_, {});
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.value->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(second.value->exitCode(), 0u);
  EXPECT_EQ(fs::last_write_time(record_), before);

  // The user closes the window: the launcher runs shutdown and ends, exit 0.
  qv::testing::writeFile(fs::path(record_.native() + L".done"), "");
  ASSERT_TRUE(running_->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(running_->exitCode(), 0u);
  EXPECT_EQ(httpExchange(port, request("GET", "/", port)).status, 0) << "still serving after the window closed";

  // The log has the run from banner to closing line, and never the key or the ticket.
  std::string log;
  for (const auto& entry : fs::directory_iterator(folder_ / "Logs")) {
    if (utf8Of(entry.path().filename()).rfind("launcher_", 0) == 0) log += qv::testing::readFile(entry.path());
  }
  EXPECT_NE(log.find("=== Quorvane v"), std::string::npos) << log;
  EXPECT_NE(log.find("=== Quorvane 종료 ==="), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find(ticket), std::string::npos);
}

// The user closes the window while a repair downloads: shutdown stops the
// run context, the repair ends, no temporary file is left behind. The API
// is the fake server on the build's address (loopback, a fixed port).
TEST_F(EdgeWindow, ClosingDuringARepairLeavesNoTemporaryFile) {
  const std::string domain = qv::config::build::kServerDomain;
  qv::fakes::FakeServer fake(std::stoi(domain.substr(domain.find(':') + 1)));
  const fs::path game = folder_;
  qv::testing::writeFile(game / "WoW.exe", "MZ");
  qv::testing::writeFile(game / "Data" / "common.MPQ", "common");
  qv::testing::writeFile(game / "Data" / "koKR" / "expansion-locale-koKR.MPQ", "locale");
  const std::string big(1 << 20, 'z');
  fake.on("/ashveil/api/file_integrity.php?action=get_file_list&client_type=tbc",
          qv::fakes::Reply::json(R"({"success":true,"files":[{"file_path":"Data/big.MPQ","file_hash":")" +
                                 qv::testing::sha256Hex(big) + R"(","file_size":)" + std::to_string(big.size()) +
                                 R"(,"download_url":")" + fake.url("/files/big") + R"("}]})"));
  fake.on("/ashveil/api/file_integrity.php?action=get_exclude_patterns&client_type=tbc",
          qv::fakes::Reply::json(R"({"success":true})"));
  fake.on("/files/big", qv::fakes::Reply::stallBody(big, 4096, "application/octet-stream"));

  auto started = qv::platform::WatchedProcess::start(launcher_, {});
  ASSERT_TRUE(started.ok()) << started.err.message();
  running_ = std::move(started.value);
  ASSERT_TRUE(qv::testing::eventually([&] { return fs::exists(record_); }, std::chrono::seconds(60)));
  const auto lines = qv::testing::lines(qv::testing::readFile(record_));
  ASSERT_GE(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(--app=http://127\.0\.0\.1:(\d+)/\?ticket=(.+))")));
  const auto port = static_cast<unsigned short>(std::stoi(m[1].str()));
  const std::string key = keyInPage(httpExchange(port, request("GET", "/?ticket=" + m[2].str(), port)).body);
  ASSERT_FALSE(key.empty());

  const std::string args = nlohmann::json::array({utf8Of(game), "tbc"}).dump();
  std::thread repair([&] {
    httpExchange(port, request("POST", "/bridge/call/RepairFiles", port, "X-Quorvane-Key: " + key + "\r\n", args));
  });
  const auto hasTemporary = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(game, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".tmp") return true;
    }
    return false;
  };
  const bool downloading = qv::testing::eventually(hasTemporary, std::chrono::seconds(60));

  qv::testing::writeFile(fs::path(record_.native() + L".done"), "");
  const bool ended = running_->waitForExit(std::chrono::seconds(30));
  fake.releaseStalls();
  repair.join();
  ASSERT_TRUE(downloading) << "the repair never began its download";
  ASSERT_TRUE(ended);
  EXPECT_EQ(running_->exitCode(), 0u);
  EXPECT_FALSE(hasTemporary());
  EXPECT_FALSE(fs::exists(game / "Data" / "big.MPQ"));
}

// A top-level dialog box of process `pid`, or null.
HWND dialogOf(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        if (owner != s->pid || std::wstring(cls) != L"#32770" || !::IsWindowVisible(hwnd)) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Edge cannot be started: the default browser gets the page (here Wine's
// browser bridge, pointed at a program that does nothing) and the message
// box stands for the window; closing it ends the run. The message box needs
// a display, so this group runs on a virtual one.
TEST_F(EdgeWindow, WithoutEdgeTheMessageBoxStandsForTheWindow) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring browsers = L"true";
  ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(browsers.c_str()),
                   static_cast<DWORD>((browsers.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  fs::remove(edge_);

  auto started = qv::platform::WatchedProcess::start(launcher_, {});
  ASSERT_TRUE(started.ok()) << started.err.message();
  running_ = std::move(started.value);
  HWND box = nullptr;
  ASSERT_TRUE(qv::testing::eventually([&] { return (box = dialogOf(running_->id())) != nullptr; },
                                      std::chrono::seconds(60)))
      << "no message box";
  wchar_t text[1024] = {};
  ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
  std::string shown = utf8Of(fs::path(text));
  std::erase(shown, '\r');
  EXPECT_EQ(shown, qv::platform::windows::EdgeMissingText);
  EXPECT_FALSE(running_->waitForExit(std::chrono::milliseconds(500))) << "ended while the box was open";

  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(running_->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(running_->exitCode(), 0u);
  std::string log;
  for (const auto& entry : fs::directory_iterator(folder_ / "Logs")) log += qv::testing::readFile(entry.path());
  EXPECT_NE(log.find("Edge 실행 실패"), std::string::npos) << log;
  EXPECT_NE(log.find("=== Quorvane 종료 ==="), std::string::npos) << log;
}

}  // namespace
