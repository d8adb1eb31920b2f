// Quorvane.exe end to end under Wine, with a stand-in in Edge's place (the
// test build, which takes the stand-in from QUORVANE_TEST_EDGE): the
// arguments Edge gets, the keyed bridge the page reaches through the start
// address, a second start while it runs, and the end of the run when the
// page's event stream goes (the test plays the page), or when the message
// box that stands for the window is closed; the stand-in never outlives the
// launcher. It holds the instance lock (127.0.0.1:19824) while it runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/build_values.hpp"
#include "config/constants.hpp"
#include "core/path_text.hpp"
#include "fakes/fake_server.hpp"
#include "platform/own_process.hpp"
#include "platform/process.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows_text/edge_command.hpp"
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

std::string request(const std::string& method, const std::string& target, unsigned short port,
                    const std::string& extraHeaders = "", const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// A page's event stream: open once the server has subscribed it (its first
// bytes have come), held until close() or the object's end.
class PageStream {
 public:
  PageStream(unsigned short port, const std::string& key) {
    sockaddr_in addr = qv::testing::loopbackAddress(port);
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (::connect(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return;
    }
    const std::string head = "GET /bridge/events?key=" + key + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nAccept: text/event-stream\r\n\r\n";
    ::send(s_, head.data(), static_cast<int>(head.size()), 0);
    const DWORD limit = 30000;
    ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    std::string got;
    char buf[1024];
    for (int n; got.find(": connected") == std::string::npos && (n = ::recv(s_, buf, sizeof buf, 0)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
    open_ = got.rfind("HTTP/1.1 200", 0) == 0 && got.find(": connected") != std::string::npos;
  }
  ~PageStream() { close(); }
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;

  bool open() const { return open_; }
  // The page goes: its window closed.
  void close() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  bool open_ = false;
};

// The key the page is handed, from its markup.
std::string keyInPage(const std::string& body) {
  std::smatch m;
  return std::regex_search(body, m, std::regex(R"re(<meta name="quorvane-key" content="([A-Za-z0-9_-]+)">)re")) ? m[1].str()
                                                                                                             : "";
}

// The address and one-time ticket of Edge's start address, from the
// stand-in's record; the key once the page has traded the ticket for it.
struct StartAddress {
  unsigned short port = 0;
  std::string ticket;
  std::string key;
};
std::optional<StartAddress> startAddressIn(const std::vector<std::string>& lines) {
  std::smatch m;
  const std::regex app(R"(--app=http://127\.0\.0\.1:(\d+)/\?ticket=([A-Za-z0-9_-]{22,}))");
  if (lines.size() < 2 || !std::regex_match(lines[1], m, app)) return std::nullopt;
  return StartAddress{static_cast<unsigned short>(std::stoi(m[1].str())), m[2].str(), ""};
}

// The page loads as Edge loads it: the start address trades the ticket for
// the page with the key, then the page opens its event stream.
std::unique_ptr<PageStream> openPage(StartAddress& at) {
  const Reply start = httpExchange(at.port, request("GET", "/?ticket=" + at.ticket, at.port));
  if (start.status != 200) return nullptr;
  at.key = keyInPage(start.body);
  if (at.key.empty()) return nullptr;
  return std::make_unique<PageStream>(at.port, at.key);
}

bool edgeRunning() { return qv::platform::isImageRunning("msedge.exe"); }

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
    ::SetEnvironmentVariableW(L"QV_EDGE_MODE", nullptr);
    ::SetEnvironmentVariableW(L"QUORVANE_TEST_PAGE_WAIT_MS", nullptr);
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

  // Starts the launcher and waits for the stand-in's record.
  std::vector<std::string> start() {
    auto started = qv::platform::WatchedProcess::start(launcher_, {});
    EXPECT_TRUE(started.ok()) << started.err.message();
    if (!started.ok()) return {};
    running_ = std::move(started.value);
    std::vector<std::string> lines;
    const auto recorded = [&] {
      lines = qv::testing::lines(qv::testing::readFile(record_));
      return !lines.empty();
    };
    if (!qv::testing::eventually(recorded, std::chrono::seconds(60))) {
      ADD_FAILURE() << "the stand-in was not started; the launcher "
                    << (running_->waitForExit(std::chrono::milliseconds(0)) ? "has ended" : "runs") << "\n"
                    << log();
      return {};
    }
    return lines;
  }

  std::string log() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_ / "Logs", ec)) {
      if (utf8Of(entry.path().filename()).rfind("launcher_", 0) == 0) all += qv::testing::readFile(entry.path());
    }
    return all;
  }

  qv::testing::TempDir dir_;
  fs::path folder_, launcher_, edge_, record_;
  std::unique_ptr<qv::platform::WatchedProcess> running_;
};

// Wine's stand-in for the default browser: a program that does nothing.
void defaultBrowserDoesNothing() {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring browsers = L"true";
  ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(browsers.c_str()),
                   static_cast<DWORD>((browsers.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

TEST_F(EdgeWindow, StartsEdgeServesTheKeyedBridgeAndEndsWithItsPage) {
  const auto lines = start();
  ASSERT_FALSE(lines.empty());

  // Edge's arguments: the start address with a one-time ticket, the window
  // size, the profile under the user's local application data, no
  // first-run pages, nothing that keeps it running once the window has
  // closed. Its working folder is its own, not the game folder.
  const auto at = startAddressIn(lines);
  ASSERT_TRUE(at) << lines[1];
  const auto port = at->port;
  const std::string ticket = at->ticket;
  const std::string profile = qv::platform::windows::edgeProfileDir(utf8Of(qv::platform::localAppDataDir()));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            qv::platform::windows::edgeArguments(lines[1].substr(6), profile));
  EXPECT_EQ(pathFromUtf8(lines[0]), edge_.parent_path());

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
  PageStream page(port, key);
  ASSERT_TRUE(page.open());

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
                                          "X-Quorvane-Key: " + std::string(key.size(), 'A') + "\r\n", "[]"));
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

  // The user closes the window: its page goes, while the browser (as Edge
  // in background mode would) keeps running. The launcher runs shutdown and
  // ends, exit 0, and the browser ends with it.
  EXPECT_TRUE(edgeRunning());
  page.close();
  ASSERT_TRUE(running_->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(running_->exitCode(), 0u);
  EXPECT_EQ(httpExchange(port, request("GET", "/", port)).status, 0) << "still serving after the window closed";
  EXPECT_TRUE(qv::testing::eventually([] { return !edgeRunning(); }, std::chrono::seconds(30)))
      << "the browser outlived the launcher";

  // The log has the run from banner to closing line, and never the key.
  const std::string text = log();
  EXPECT_NE(text.find("=== Quorvane v"), std::string::npos) << text;
  EXPECT_NE(text.find("Edge 창이 닫혔습니다"), std::string::npos) << text;
  EXPECT_NE(text.find("=== Quorvane 종료 ==="), std::string::npos) << text;
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.find(ticket), std::string::npos);
}

// The user closes the window while a repair downloads: shutdown stops the
// run context, the repair ends, no temporary file is left behind (a server
// that names no copy of the file leaves nothing to continue either), and the
// browser is gone. The API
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
          qv::fakes::Reply::json(R"({"success":true,"files":[{"file_path":"WoW.exe","file_hash":"","file_size":0},{"file_path":"Data/big.MPQ","file_hash":")" +
                                 qv::testing::sha256Hex(big) + R"(","file_size":)" + std::to_string(big.size()) +
                                 R"(,"download_url":")" + fake.url("/files/big") + R"("}]})"));
  fake.on("/ashveil/api/file_integrity.php?action=get_exclude_patterns&client_type=tbc",
          qv::fakes::Reply::json(R"({"success":true})"));
  fake.on("/files/big", qv::fakes::Reply::stallBody(big, 4096, "application/octet-stream"));

  auto at = startAddressIn(start());
  ASSERT_TRUE(at);
  const auto port = at->port;
  auto page = openPage(*at);
  ASSERT_TRUE(page && page->open());
  const std::string key = at->key;

  const std::string args = nlohmann::json::array({utf8Of(game), "tbc"}).dump();
  std::thread repair([&] {
    httpExchange(port, request("POST", "/bridge/call/RepairFiles", port, "X-Quorvane-Key: " + key + "\r\n", args));
  });
  const auto hasTemporary = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(game, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".tmp" || it->path().extension() == ".qvpart") return true;
    }
    return false;
  };
  const bool downloading = qv::testing::eventually(hasTemporary, std::chrono::seconds(60));

  page->close();
  const bool ended = running_->waitForExit(std::chrono::seconds(30));
  fake.releaseStalls();
  repair.join();
  ASSERT_TRUE(downloading) << "the repair never began its download";
  ASSERT_TRUE(ended);
  EXPECT_EQ(running_->exitCode(), 0u);
  EXPECT_FALSE(hasTemporary());
  EXPECT_FALSE(fs::exists(game / "Data" / "big.MPQ"));
  EXPECT_TRUE(qv::testing::eventually([] { return !edgeRunning(); }, std::chrono::seconds(30)));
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

// The text of a message box.
std::string boxText(HWND box) {
  wchar_t text[1024] = {};
  ::GetDlgItemTextW(box, 0xFFFF, text, 1024);
  std::string shown = utf8Of(fs::path(text));
  std::erase(shown, '\r');
  return shown;
}

// Edge cannot be started: the default browser gets the page (here Wine's
// browser bridge, pointed at a program that does nothing) and the message
// box stands for the window; closing it ends the run. The message box needs
// a display, so this group runs on a virtual one.
TEST_F(EdgeWindow, WithoutEdgeTheMessageBoxStandsForTheWindow) {
  defaultBrowserDoesNothing();
  fs::remove(edge_);

  auto started = qv::platform::WatchedProcess::start(launcher_, {});
  ASSERT_TRUE(started.ok()) << started.err.message();
  running_ = std::move(started.value);
  HWND box = nullptr;
  ASSERT_TRUE(qv::testing::eventually([&] { return (box = dialogOf(running_->id())) != nullptr; },
                                      std::chrono::seconds(60)))
      << "no message box";
  EXPECT_EQ(boxText(box), qv::platform::windows::EdgeMissingText);
  EXPECT_FALSE(running_->waitForExit(std::chrono::milliseconds(500))) << "ended while the box was open";

  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(running_->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(running_->exitCode(), 0u);
  const std::string text = log();
  EXPECT_NE(text.find("Edge 실행 실패"), std::string::npos) << text;
  EXPECT_NE(text.find("=== Quorvane 종료 ==="), std::string::npos) << text;
}

// Edge runs but never shows the page (here: the stand-in, with the wait for
// a page made short): it is ended, the default browser gets the page and
// the message box stands for the window.
TEST_F(EdgeWindow, AnEdgeThatShowsNoPageGivesWayToTheDefaultBrowser) {
  defaultBrowserDoesNothing();
  ::SetEnvironmentVariableW(L"QUORVANE_TEST_PAGE_WAIT_MS", L"3000");
  // Not waited for: the stand-in may be ended before it has written its record.
  auto started = qv::platform::WatchedProcess::start(launcher_, {});
  ASSERT_TRUE(started.ok()) << started.err.message();
  running_ = std::move(started.value);
  HWND box = nullptr;
  ASSERT_TRUE(qv::testing::eventually([&] { return (box = dialogOf(running_->id())) != nullptr; },
                                      std::chrono::seconds(60)))
      << "no message box";
  EXPECT_EQ(boxText(box), qv::platform::windows::EdgeMissingText);
  EXPECT_TRUE(qv::testing::eventually([] { return !edgeRunning(); }, std::chrono::seconds(30)))
      << "the browser that showed nothing still runs";
  EXPECT_NE(log().find("3초 안에 열리지 않았습니다"), std::string::npos) << log();

  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(running_->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(running_->exitCode(), 0u);
}

// Edge hands the window to an Edge already running with its profile and
// ends at once: the run goes on, the page that comes later is the window,
// and its end ends the run.
TEST_F(EdgeWindow, AnEdgeThatHandsTheWindowOverEndsNothing) {
  ::SetEnvironmentVariableW(L"QV_EDGE_MODE", L"exit");
  auto at = startAddressIn(start());
  ASSERT_TRUE(at);
  ASSERT_TRUE(qv::testing::eventually([&] { return log().find("창을 넘겨받았는지 기다립니다") != std::string::npos; },
                                      std::chrono::seconds(60)))
      << log();
  EXPECT_FALSE(running_->waitForExit(std::chrono::milliseconds(0))) << "the launcher ended with the browser";

  auto page = openPage(*at);
  ASSERT_TRUE(page && page->open());
  Reply version = httpExchange(at->port, request("POST", "/bridge/call/GetVersion", at->port,
                                             "X-Quorvane-Key: " + at->key + "\r\n", "[]"));
  EXPECT_EQ(version.status, 200);
  page->close();
  ASSERT_TRUE(running_->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(running_->exitCode(), 0u);
  EXPECT_NE(log().find("=== Quorvane 종료 ==="), std::string::npos) << log();
}

// The launcher ended from outside (a self-update, a crash, the task
// manager): its job takes the browser with it, page or not.
TEST_F(EdgeWindow, ALauncherEndedHardTakesEdgeWithIt) {
  auto at = startAddressIn(start());
  ASSERT_TRUE(at);
  auto page = openPage(*at);
  ASSERT_TRUE(page && page->open());
  ASSERT_TRUE(edgeRunning());
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, running_->id());
  ASSERT_TRUE(h);
  ::TerminateProcess(h, 9);
  ::CloseHandle(h);
  ASSERT_TRUE(running_->waitForExit(std::chrono::seconds(30)));
  EXPECT_TRUE(qv::testing::eventually([] { return !edgeRunning(); }, std::chrono::seconds(30)))
      << "the browser outlived the launcher";
}

}  // namespace
