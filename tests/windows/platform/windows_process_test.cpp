// Starting, finding and ending programs, with a stand-in .exe built beside
// the tests (standin.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/self_update.hpp"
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
  EXPECT_EQ(qv::testing::readFile(u.script),
            qv::platform::updateBatchScript(4242, utf8Of(u.staged), utf8Of(u.exe), utf8Of(folder)));
  // A second write replaces the first whole.
  u.pid = 7;
  ASSERT_FALSE(qv::platform::WriteUpdateScript(u));
  EXPECT_EQ(qv::testing::readFile(u.script),
            qv::platform::updateBatchScript(7, utf8Of(u.staged), utf8Of(u.exe), utf8Of(folder)));
}

}  // namespace
