// The desktop pieces of the window shell: App Paths,
// the local application data folder, a program waited for, and what may be
// opened with the shell.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "platform/desktop_open.hpp"
#include "platform/own_process.hpp"
#include "platform/process.hpp"
#include "platform/windows/desktop.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using qv::pathFromUtf8;
using qv::utf8Of;

fs::path standin() { return qv::platform::exeDir() / L"qv_standin.exe"; }

TEST(WindowsDesktop, LocalAppDataExists) {
  const fs::path dir = qv::platform::localAppDataDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.is_absolute()) << utf8Of(dir);
  EXPECT_TRUE(fs::is_directory(dir)) << utf8Of(dir);
}

TEST(WindowsDesktop, AppPathsEntryOfTheUser) {
  const std::wstring name = L"qv-test-" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name;
  const std::string exe = utf8Of(name);
  EXPECT_TRUE(qv::platform::registeredAppPath(exe, false).empty());

  ::SetEnvironmentVariableW(L"QV_TEST_ROOT", L"C:\\시험 폴더");
  const std::wstring value = L"  \"%QV_TEST_ROOT%\\Edge\\msedge.exe\" ";
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_EXPAND_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_EQ(utf8Of(qv::platform::registeredAppPath(exe, false)), "C:\\시험 폴더\\Edge\\msedge.exe");
  EXPECT_TRUE(qv::platform::registeredAppPath(exe, true).empty());
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  ::SetEnvironmentVariableW(L"QV_TEST_ROOT", nullptr);

  EXPECT_TRUE(qv::platform::environmentPath("QV_TEST_ROOT").empty());
  EXPECT_FALSE(qv::platform::environmentPath("SystemRoot").empty());
}

TEST(WindowsDesktop, WatchedProcessEndsWithItsCode) {
  qv::testing::TempDir dir;
  const fs::path record = dir.path() / pathFromUtf8("기록 파일.txt");
  auto started =
      qv::platform::WatchedProcess::start(standin(), {"record", utf8Of(record), "--app=http://x/?a=1&b=2", "한글 인자"});
  ASSERT_TRUE(started.ok()) << started.err.message();
  ASSERT_TRUE(started.value->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(started.value->exitCode(), 0u);
  const auto got = qv::testing::lines(qv::testing::readFile(record));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "--app=http://x/?a=1&b=2");
  EXPECT_EQ(got[2], "한글 인자");

  auto sleeper = qv::platform::WatchedProcess::start(standin(), {"sleep"});
  ASSERT_TRUE(sleeper.ok());
  EXPECT_FALSE(sleeper.value->waitForExit(std::chrono::milliseconds(200)));
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, sleeper.value->id());
  ASSERT_TRUE(h);
  ::TerminateProcess(h, 7);
  ::CloseHandle(h);
  ASSERT_TRUE(sleeper.value->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(sleeper.value->exitCode(), 7u);

  auto missing = qv::platform::WatchedProcess::start(dir.path() / L"msedge.exe", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err.message().rfind("exec ", 0), 0u) << missing.err.message();
  EXPECT_FALSE(qv::platform::isFileAt(dir.path() / L"msedge.exe"));
  EXPECT_FALSE(qv::platform::isFileAt(dir.path()));
  EXPECT_TRUE(qv::platform::isFileAt(standin()));
}

// Bound to end with us: in its working folder, running (started suspended,
// then resumed in its job), and ended with what it started once the
// WatchedProcess goes, or by end().
TEST(WindowsDesktop, WatchedProcessBoundToItsJob) {
  qv::testing::TempDir dir;
  const fs::path work = dir.path() / pathFromUtf8("작업 폴더");
  fs::create_directories(work);
  const fs::path record = dir.path() / L"record.txt";
  qv::platform::WatchOptions bound;
  bound.workingDir = work;
  bound.endWithUs = true;
  auto recorder = qv::platform::WatchedProcess::start(standin(), {"record", utf8Of(record)}, bound);
  ASSERT_TRUE(recorder.ok()) << recorder.err.message();
  EXPECT_FALSE(recorder.value->unbound()) << recorder.value->unbound().message();
  ASSERT_TRUE(recorder.value->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(recorder.value->exitCode(), 0u);
  const auto got = qv::testing::lines(qv::testing::readFile(record));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(fs::path(pathFromUtf8(got[0])), work);

  // Its handle, kept past the WatchedProcess: the job's end ends it.
  auto sleeper = qv::platform::WatchedProcess::start(standin(), {"sleep"}, bound);
  ASSERT_TRUE(sleeper.ok());
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, sleeper.value->id());
  ASSERT_TRUE(h);
  EXPECT_EQ(::WaitForSingleObject(h, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  sleeper.value.reset();
  EXPECT_EQ(::WaitForSingleObject(h, 30000), WAIT_OBJECT_0) << "still running after its job was closed";
  ::CloseHandle(h);

  auto ended = qv::platform::WatchedProcess::start(standin(), {"sleep"}, bound);
  ASSERT_TRUE(ended.ok());
  ended.value->end();
  ASSERT_TRUE(ended.value->waitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(ended.value->exitCode(), 1u);

  // Not bound: the WatchedProcess going leaves it running.
  auto free = qv::platform::WatchedProcess::start(standin(), {"sleep"});
  ASSERT_TRUE(free.ok());
  h = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, free.value->id());
  ASSERT_TRUE(h);
  free.value.reset();
  EXPECT_EQ(::WaitForSingleObject(h, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(h, 0);
  ::CloseHandle(h);
}

// Only web addresses and existing folders are opened; files (which the
// shell would run or hand to a program) and anything else are refused
// before the shell is asked.
TEST(WindowsDesktop, OpenRefusesWhatIsNoWebAddressOrFolder) {
  qv::testing::TempDir dir;
  const fs::path program = dir.path() / pathFromUtf8("설치.exe");
  fs::copy_file(standin(), program);
  for (const std::string& refused :
       std::vector<std::string>{utf8Of(program), utf8Of(dir.path() / L"none"), "relative\\folder", "--help", "",
                                "file:///C:/Windows/System32/calc.exe", "javascript:alert(1)", "HTTP://upper/",
                                "http://a/\r\nb", utf8Of(dir.path()) + "\n"}) {
    EXPECT_EQ(qv::platform::openWithDesktop(refused).message(), "열 수 없는 대상입니다: " + refused);
  }
  EXPECT_FALSE(qv::platform::isImageRunning("설치.exe"));
}

}  // namespace
