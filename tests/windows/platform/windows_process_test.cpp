// Starting, finding and ending programs, with a stand-in .exe built beside
// the tests (standin.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "platform/own_process.hpp"
#include "platform/process.hpp"
#include "platform/self_update.hpp"
#include "platform/windows/program_start.hpp"
#include "platform/windows_text/update_batch.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using qv::pathFromUtf8;
using qv::utf8Of;

fs::path standin() { return qv::platform::exeDir() / L"qv_standin.exe"; }

// A copy of the stand-in under `name` in `dir`, so each test has an image
// name of its own.
fs::path copyStandin(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  const fs::path to = dir / pathFromUtf8(name);
  fs::copy_file(standin(), to, fs::copy_options::overwrite_existing);
  return to;
}

TEST(WindowsProcess, StartsWithQuotedArgumentsAndWorkingFolder) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / pathFromUtf8("게임 폴더 (x86)");
  const fs::path program = copyStandin(folder, "대기 프로그램.exe");
  const fs::path record = dir.path() / pathFromUtf8("기록.txt");
  const std::vector<std::string> args = {"record", utf8Of(record), "plain", "with space", "",
                                         "quote\"inside", "trailing\\", "C:\\경로 공백\\", "한글"};
  ASSERT_FALSE(qv::platform::startDetached({program, args, folder, true}));
  ASSERT_TRUE(qv::testing::eventually([&] { return fs::exists(record); }));

  std::vector<std::string> want = {utf8Of(folder)};
  want.insert(want.end(), args.begin() + 2, args.end());
  EXPECT_EQ(qv::testing::lines(qv::testing::readFile(record)), want);
}

TEST(WindowsProcess, StartErrors) {
  qv::testing::TempDir dir;
  qv::Error missing = qv::platform::startDetached({dir.path() / L"none.exe", {}, {}, false});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.message().rfind("exec ", 0), 0u) << missing.message();

  qv::Error badFolder = qv::platform::startDetached({standin(), {"sleep"}, dir.path() / L"no such folder", false});
  ASSERT_TRUE(badFolder);
  EXPECT_FALSE(qv::platform::isImageRunning("qv_standin.exe"));
}

// A program marked "run as administrator" makes CreateProcessW answer 740;
// only the shell can start it (after the system's consent prompt).
TEST(WindowsProcess, ElevationGoesThroughTheShellWithTheSameRequest) {
  using qv::platform::StartRequest;
  struct Case {
    unsigned long createAnswer;
    unsigned long shellAnswer;
    bool shellAsked;
    std::string error;  // start of the error text; empty: started
  };
  const fs::path program = pathFromUtf8("C:\\게임\\WoW.exe");
  const std::string exec = "exec " + utf8Of(program) + ": ";
  const Case cases[] = {
      {0, 0, false, ""},
      {qv::platform::windows::ElevationRequired, 0, true, ""},
      // The user declined the prompt: the shell's answer is the error.
      {qv::platform::windows::ElevationRequired, ERROR_CANCELLED, true, exec + qv::platform::windows::errorText(ERROR_CANCELLED)},
      {ERROR_FILE_NOT_FOUND, 0, false, exec + qv::platform::windows::errorText(ERROR_FILE_NOT_FOUND)},
      {ERROR_DIRECTORY, 0, false, "chdir C:\\게임: "},
  };
  for (const Case& c : cases) {
    std::vector<StartRequest> shellSaw;
    qv::platform::windows::ProgramStarters starters{
        [&](const StartRequest&) { return c.createAnswer; },
        [&](const StartRequest& r) {
          shellSaw.push_back(r);
          return c.shellAnswer;
        }};
    const qv::Error err = qv::platform::windows::startDetached(
        {program, {"--path=C:\\게임\\_classic_", "--version=Classic"}, pathFromUtf8("C:\\게임"), true}, starters);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << err.message();
    }
    ASSERT_EQ(shellSaw.size(), c.shellAsked ? 1u : 0u);
    if (!c.shellAsked) continue;
    EXPECT_EQ(shellSaw[0].program, program);
    EXPECT_EQ(shellSaw[0].args, (std::vector<std::string>{"--path=C:\\게임\\_classic_", "--version=Classic"}));
    EXPECT_EQ(shellSaw[0].workDir, pathFromUtf8("C:\\게임"));
    EXPECT_TRUE(shellSaw[0].noWindow);
  }
}

// The shell's start for real: the arguments arrive as written and the game
// folder is the working folder.
TEST(WindowsProcess, ShellStartKeepsArgumentsAndWorkingFolder) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / pathFromUtf8("게임 폴더 (x86)");
  const fs::path program = copyStandin(folder, "관리자 게임.exe");
  const fs::path record = dir.path() / pathFromUtf8("기록.txt");
  const std::vector<std::string> args = {"record", utf8Of(record), "with space", "quote\"inside", "C:\\경로 공백\\"};
  qv::platform::windows::ProgramStarters starters = qv::platform::windows::systemStarters();
  starters.create = [](const qv::platform::StartRequest&) { return static_cast<unsigned long>(qv::platform::windows::ElevationRequired); };
  ASSERT_FALSE(qv::platform::windows::startDetached({program, args, folder, false}, starters));
  ASSERT_TRUE(qv::testing::eventually([&] { return fs::exists(record); }));
  std::vector<std::string> want = {utf8Of(folder)};
  want.insert(want.end(), args.begin() + 2, args.end());
  EXPECT_EQ(qv::testing::lines(qv::testing::readFile(record)), want);
}

TEST(WindowsProcess, RunningCheckAndStopByImageNameIgnoringCase) {
  qv::testing::TempDir dir;
  const std::string image = "QvProxy" + std::to_string(::GetCurrentProcessId()) + ".exe";
  const fs::path program = copyStandin(dir.path(), image);
  EXPECT_FALSE(qv::platform::isImageRunning(image));

  ASSERT_FALSE(qv::platform::startDetached({program, {"sleep"}, dir.path(), true}));
  ASSERT_FALSE(qv::platform::startDetached({program, {"sleep"}, dir.path(), true}));
  std::string lower = image;
  for (char& c : lower) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(qv::testing::eventually([&] { return qv::platform::isImageRunning(lower); }));
  // A name that only starts the same is another program.
  EXPECT_FALSE(qv::platform::isImageRunning(image.substr(0, image.size() - 4)));

  EXPECT_EQ(qv::platform::killAllByImage(lower), 2);
  EXPECT_TRUE(qv::testing::eventually([&] { return !qv::platform::isImageRunning(image); }));
  EXPECT_EQ(qv::platform::killAllByImage(image), 0);
}

TEST(WindowsProcess, RunCaptureAndPath) {
  auto out = qv::platform::runCapture(utf8Of(standin()), {"print", "출력 text"});
  ASSERT_TRUE(out.ok()) << out.err.message();
  EXPECT_EQ(out.value, "출력 text");

  auto failed = qv::platform::runCapture(utf8Of(standin()), {"print", "x", "3"});
  EXPECT_EQ(failed.err.message(), "exit status 3");

  auto none = qv::platform::runCapture("no-such-program-here", {});
  EXPECT_FALSE(none.ok());

  // Programs of the system are found on PATH without their extension.
  EXPECT_FALSE(qv::platform::findOnPath("cmd").empty());
  EXPECT_TRUE(qv::platform::findOnPath("no-such-program-here").empty());
  EXPECT_TRUE(qv::platform::isWindowsProgram(standin()));
  EXPECT_EQ(qv::platform::pathArgumentFor(standin(), fs::path(L"C:/게임/WoW")), "C:\\게임\\WoW");
}

TEST(WindowsSelfUpdate, WritesTheBatchText) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / pathFromUtf8("런처 100%");
  fs::create_directories(folder);
  qv::platform::UpdateScript u;
  u.script = folder / qv::platform::UpdateScriptName;
  u.pid = 4242;
  u.staged = folder / L"Quorvane_new.exe";
  u.exe = folder / L"Quorvane.exe";
  u.exeDir = folder;
  EXPECT_EQ(std::string(qv::platform::UpdateScriptName), "_update.bat");
  ASSERT_FALSE(qv::platform::WriteUpdateScript(u));
  EXPECT_EQ(qv::testing::readFile(u.script), qv::platform::updateBatchScript(4242));
  // A second write replaces the first whole.
  u.pid = 7;
  ASSERT_FALSE(qv::platform::WriteUpdateScript(u));
  EXPECT_EQ(qv::testing::readFile(u.script), qv::platform::updateBatchScript(7));
}

// A symbolic link left at the script's name, to a file or to nowhere, is
// replaced by a new file; what it led to stays as it was.
TEST(WindowsSelfUpdate, ScriptNeverWrittenThroughALink) {
  qv::testing::TempDir dir;
  const fs::path victim = dir.path() / L"victim.bat";
  const fs::path nowhere = dir.path() / L"not-there.bat";
  qv::testing::writeFile(victim, "keep me");
  qv::platform::UpdateScript u{dir.path() / qv::platform::UpdateScriptName, 9, dir.path() / L"new.exe",
                               dir.path() / L"Quorvane.exe", dir.path()};
  for (const fs::path& target : {victim, nowhere}) {
    ::DeleteFileW(u.script.c_str());
    // Some systems (Wine) answer success and make nothing.
    const bool made = ::CreateSymbolicLinkW(u.script.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD linkAttrs = ::GetFileAttributesW(u.script.c_str());
    if (!made || linkAttrs == INVALID_FILE_ATTRIBUTES || !(linkAttrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      GTEST_SKIP() << "no symbolic links to files here";
    }
    ASSERT_FALSE(qv::platform::WriteUpdateScript(u)) << utf8Of(target);
    const DWORD attrs = ::GetFileAttributesW(u.script.c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attrs & FILE_ATTRIBUTE_REPARSE_POINT) << utf8Of(target);
    EXPECT_EQ(qv::testing::readFile(u.script), qv::platform::updateBatchScript(9));
  }
  EXPECT_EQ(qv::testing::readFile(victim), "keep me");
  EXPECT_FALSE(fs::exists(nowhere));
}

// A started stand-in, its process handle kept to end it.
struct Started {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

Started startStandin(const std::wstring& args) {
  std::wstring line = L"\"" + standin().native() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(standin().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi)) {
    return {};
  }
  ::CloseHandle(pi.hThread);
  return {pi.hProcess, pi.dwProcessId};
}

// A folder name cmd would otherwise act on: Korean letters, blanks, "^",
// "&", "!", parentheses, ",", ";" and "=". Not "%": Wine's cmd expands
// variables again inside what a variable or argument brought in, which
// Windows' cmd does not (the command line's pure test covers it).
const char* const kNastyName = "애쉬베일 런처 ^caret & co! (x86) a,b;c=d";

// The update run for real by cmd: it waits while the launcher's process
// lives, then moves the new executable over the old one and starts it in the
// executable's folder.
TEST(WindowsSelfUpdate, ScriptReplacesTheExecutableAndStartsIt) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / pathFromUtf8(kNastyName);
  const fs::path staged = copyStandin(folder, "Quorvane_new.exe");
  // cmd finds "tasklist" and "timeout" in the script's folder first: Wine's
  // tasklist lists nothing and it has no timeout, so stand-ins answer as
  // Windows' commands do.
  copyStandin(folder, "tasklist.exe");
  copyStandin(folder, "timeout.exe");
  const fs::path exe = folder / L"Quorvane.exe";
  qv::testing::writeFile(exe, "old launcher");
  const fs::path record = dir.path() / L"started.txt";
  qv::testing::writeFile(folder / L"standin-record.txt", utf8Of(record));
  const std::string newBytes = qv::testing::readFile(staged);

  const Started launcher = startStandin(L"sleep");
  ASSERT_NE(launcher.process, nullptr);
  qv::platform::UpdateScript u{folder / qv::platform::UpdateScriptName, static_cast<long>(launcher.pid), staged, exe,
                               folder};
  ASSERT_FALSE(qv::platform::WriteUpdateScript(u));
  ASSERT_FALSE(qv::platform::StartUpdateScript(u));

  ::Sleep(1500);
  EXPECT_EQ(qv::testing::readFile(exe), "old launcher");  // still waiting for the process
  ::TerminateProcess(launcher.process, 0);
  ::CloseHandle(launcher.process);

  ASSERT_TRUE(qv::testing::eventually([&] { return fs::exists(record) && !fs::exists(u.script); },
                                      std::chrono::seconds(60)));
  EXPECT_EQ(qv::testing::lines(qv::testing::readFile(record)), std::vector<std::string>{utf8Of(folder)});
  EXPECT_EQ(qv::testing::readFile(exe), newBytes);
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(folder / L"Logs" / L"_update_error.txt"));
}

// While something holds the old executable (a scanner, say) the move keeps
// failing: the script logs it and starts the old launcher again, so the
// player is not left without one.
TEST(WindowsSelfUpdate, HeldExecutableLogsTheFailureAndRestartsTheOldOne) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / pathFromUtf8(std::string(kNastyName) + " 2");
  const fs::path exe = copyStandin(folder, "Quorvane.exe");
  const fs::path staged = folder / L"Quorvane_new.exe";
  qv::testing::writeFile(staged, "not a program");
  fs::create_directories(folder / L"Logs");
  const fs::path record = dir.path() / L"started.txt";
  qv::testing::writeFile(folder / L"standin-record.txt", utf8Of(record));
  const std::string oldBytes = qv::testing::readFile(exe);

  HANDLE held = ::CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Started gone = startStandin(L"print x");
  ASSERT_NE(gone.process, nullptr);
  ::WaitForSingleObject(gone.process, INFINITE);
  ::CloseHandle(gone.process);

  qv::platform::UpdateScript u{folder / qv::platform::UpdateScriptName, static_cast<long>(gone.pid), staged, exe,
                               folder};
  ASSERT_FALSE(qv::platform::WriteUpdateScript(u));
  ASSERT_FALSE(qv::platform::StartUpdateScript(u));
  const bool done = qv::testing::eventually([&] { return fs::exists(record) && !fs::exists(u.script); },
                                            std::chrono::seconds(60));
  ::CloseHandle(held);
  ASSERT_TRUE(done);
  EXPECT_EQ(qv::testing::readFile(folder / L"Logs" / L"_update_error.txt"), "move failed\r\n");
  EXPECT_EQ(qv::testing::readFile(exe), oldBytes);
  EXPECT_EQ(qv::testing::readFile(staged), "not a program");
  EXPECT_EQ(qv::testing::lines(qv::testing::readFile(record)), std::vector<std::string>{utf8Of(folder)});
}

}  // namespace
