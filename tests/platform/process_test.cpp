#include "platform/desktop_open.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_files.hpp"

namespace fs = std::filesystem;
using namespace qv::platform;

namespace {

using qv::testing::eventually;
using qv::testing::lines;
using qv::testing::readFile;
using qv::testing::writeFile;
using qv::testing::writeScript;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  // A script that records its working folder, parent, stdout target and
  // arguments (one per line) into `record`, written whole by a rename.
  fs::path recorder(const fs::path& where, const fs::path& record, const std::string& extra = "") {
    return qv::testing::writeRecorder(where, record, "so=$(readlink /proc/$$/fd/1)",
                                      "echo \"$PPID\"; echo \"$so\"; " + extra);
  }

  void usePath(const fs::path& first) { ::setenv("PATH", (first.string() + ":" + savedPath_).c_str(), 1); }

  qv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  std::string savedPath_;
};

TEST_F(ProcessTest, StartsDirectlyWithArgumentsAndWorkingFolder) {
  fs::path work = dir_ / "게임 폴더";
  fs::create_directories(work);
  fs::path record = dir_ / "record.txt";
  fs::path program = recorder(dir_ / "bin" / "stand in", record);

  // The child must not see our files: a descriptor without close-on-exec is
  // the case that would leak.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  recorder(program, record,
           "if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo leaked; else echo closed; fi;");

  std::vector<std::string> args{"--path=C:\\Program Files\\WoW\\_classic_", "--version=Classic", "", "한글 인자",
                                "$HOME;`id`"};
  qv::Error err = startDetached({program, args, work, true});
  ::close(leaky);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));

  auto got = lines(readFile(record));
  ASSERT_EQ(got.size(), 4u + args.size());
  EXPECT_EQ(got[0], work.string());
  EXPECT_NE(got[1], std::to_string(::getpid())) << "the program must not be our child";
  EXPECT_EQ(got[2], "/dev/null");
  EXPECT_EQ(got[3], "closed");
  EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()), args);

  // Nothing is left for us to reap: the middle process was waited for and
  // the program belongs to init.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, RelativeProgramIsTakenFromOurFolderNotTheWorkingFolder) {
  fs::path record = dir_ / "relative.txt";
  recorder(dir_ / "game" / "run.sh", record);
  fs::create_directories(dir_ / "elsewhere");
  const fs::path saved = fs::current_path();
  fs::current_path(dir_);
  qv::Error err = startDetached({"game/run.sh", {"x"}, "elsewhere"});
  fs::current_path(saved);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(lines(readFile(record)).front(), (dir_ / "elsewhere").string());
}

TEST_F(ProcessTest, StartFailuresAreErrorValues) {
  fs::path noRunBit = dir_ / "no run bit.exe";
  std::ofstream(noRunBit) << "#!/bin/sh\nexit 0\n";
  fs::permissions(noRunBit, fs::perms::owner_read | fs::perms::owner_write);
  fs::path script = recorder(dir_ / "bin" / "ok", dir_ / "never.txt");
  // A FIFO in the program's place: looking for a Windows header must not wait for a writer.
  fs::path fifo = dir_ / "fifo.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0);

  struct Case {
    const char* name;
    StartRequest request;
    std::string expected;
  } cases[] = {
      {"no run bit", {noRunBit, {}, dir_}, "exec " + noRunBit.string() + ": Permission denied"},
      {"fifo", {fifo, {}, dir_}, "exec " + fifo.string() + ": Permission denied"},
      {"absent program", {dir_ / "absent", {}, dir_}, "exec " + (dir_ / "absent").string() + ": No such file or directory"},
      {"absent working folder", {script, {}, dir_ / "gone"}, "chdir " + (dir_ / "gone").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    qv::Error err = startDetached(c.request);
    EXPECT_EQ(err.message(), c.expected) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "never.txt"));
}

TEST_F(ProcessTest, WindowsProgramRunsThroughWineFromPath) {
  fs::path exe = dir_ / "Game Dir" / "WoW.exe";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe, std::ios::binary) << "MZ\x90" << std::string(64, '\0');
  fs::path record = dir_ / "wine.txt";
  recorder(dir_ / "bin" / "wine", record);

  usePath(dir_ / "bin");
  ASSERT_FALSE(startDetached({exe, {"a b"}, exe.parent_path()}));
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  auto got = lines(readFile(record));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], exe.parent_path().string());
  EXPECT_EQ(got[3], exe.string());
  EXPECT_EQ(got[4], "a b");

  ::setenv("PATH", (dir_ / "empty").string().c_str(), 1);
  qv::Error err = startDetached({exe, {}, exe.parent_path()});
  EXPECT_EQ(err.message(), "Windows 프로그램을 실행할 wine을 PATH에서 찾을 수 없습니다: " + exe.string());
}

TEST_F(ProcessTest, PathArgumentsForWindowsProgramsAreWindowsPaths) {
  fs::path exe = dir_ / "tool.exe";
  std::ofstream(exe, std::ios::binary) << "MZ";
  fs::path script = recorder(dir_ / "bin" / "script", dir_ / "x");
  fs::path folder = "/games/My WoW/_classic_";

  EXPECT_EQ(pathArgumentFor(script, folder), folder.string());
  // Without winepath, wine's default Z: drive.
  ::setenv("PATH", (dir_ / "empty").string().c_str(), 1);
  EXPECT_EQ(pathArgumentFor(exe, folder), "Z:\\games\\My WoW\\_classic_");
  // With it, its answer (line ending removed).
  writeScript(dir_ / "bin" / "winepath", "printf 'C:\\\\Games\\\\WoW\\r\\n'\n");
  usePath(dir_ / "bin");
  EXPECT_EQ(pathArgumentFor(exe, folder), "C:\\Games\\WoW");
}

TEST_F(ProcessTest, RunCaptureGivesStdoutOrTheFailure) {
  auto ok = runCapture("printf", {"%s|", "a b", "한글", ""});
  ASSERT_TRUE(ok.ok()) << ok.err.message();
  EXPECT_EQ(ok.value, "a b|한글||");

  auto failed = runCapture("sh", {"-c", "echo partial; exit 3"});
  EXPECT_EQ(failed.err.message(), "exit status 3");

  auto missing = runCapture("qv-no-such-command", {});
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.value.empty());
}

TEST_F(ProcessTest, FindsListsAndKillsByImageNameIgnoringCase) {
  // A short, unique image name (the kernel keeps 15 bytes of it).
  const std::string image = "qv" + std::to_string(::getpid() % 100000) + ".exe";
  // A copy of sleep: a script's loop would fork children of the same name
  // now and then, and a count could see three.
  fs::path program = dir_ / "bin" / image;
  fs::create_directories(program.parent_path());
  fs::copy_file(findOnPath("sleep"), program);

  std::string upper = image;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(isImageRunning(upper));

  ASSERT_FALSE(startDetached({program, {"600"}, dir_}));
  ASSERT_FALSE(startDetached({program, {"600"}, dir_}));
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (const auto& p : listProcesses()) n += imageMatches(p, image);
    return n == 2;
  }));
  EXPECT_TRUE(isImageRunning(upper));
  EXPECT_EQ(killAllByImage(upper), 2);
  EXPECT_TRUE(eventually([&] { return !isImageRunning(image); }));
  EXPECT_EQ(killAllByImage(image), 0);
}

TEST(ImageMatches, ComparesShortNameAndArgv0IgnoringCase) {
  struct Case {
    ProcessImage process;
    const char* image;
    bool expected;
  } cases[] = {
      {{1, "HermesProxy.exe", ""}, "hermesproxy.EXE", true},
      {{1, "wine64-preload", "WoW.exe"}, "WOW.EXE", true},
      {{1, "WowClassic.exe", "WowClassic.exe"}, "WoW.exe", false},
      {{1, "WoW.exe.bak", ""}, "WoW.exe", false},
      // A kernel short name is cut at 15 bytes.
      {{1, "Arctium WoW Lau", ""}, "Arctium WoW Launcher.exe", true},
      {{1, "Arctium WoW La", ""}, "Arctium WoW Launcher.exe", false},
      {{1, "", ""}, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imageMatches(c.process, c.image), c.expected) << c.process.comm << " / " << c.image;
  }
}

TEST_F(ProcessTest, OpenWithDesktopUsesXdgOpen) {
  fs::path record = dir_ / "open.txt";
  recorder(dir_ / "bin" / "xdg-open", record);
  usePath(dir_ / "bin");
  ASSERT_FALSE(openWithDesktop("http://127.0.0.1:1/a b?x=1&y=2"));
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(lines(readFile(record)).back(), "http://127.0.0.1:1/a b?x=1&y=2");

  // Only web addresses and existing folders go to the opener: a file's
  // handler could run it.
  fs::remove(record);
  ASSERT_FALSE(openWithDesktop(dir_.string()));
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(lines(readFile(record)).back(), dir_.string());
  fs::remove(record);
  writeFile(dir_ / "setup.desktop", "[Desktop Entry]\n");
  const std::vector<std::string> refusedTargets = {
      "--manual", "", "file:///etc/passwd", "javascript:alert(1)", "HTTP://upper.case/", "http://a/\nb",
      "ftp://host/", (dir_ / "setup.desktop").string(), (dir_ / "missing").string(), "bin"};
  for (const std::string& refused : refusedTargets) {
    EXPECT_EQ(openWithDesktop(refused).message(), "열 수 없는 대상입니다: " + refused);
  }
  EXPECT_FALSE(fs::exists(record));

  ::setenv("PATH", (dir_ / "empty").string().c_str(), 1);
  EXPECT_EQ(openWithDesktop("/tmp").message(), "xdg-open을 PATH에서 찾을 수 없습니다");
}

}  // namespace
