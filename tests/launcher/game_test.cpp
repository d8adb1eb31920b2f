/*
 * Runs the launch functions against a temporary game folder whose programs are recorders, so real
 * processes start but no real game does. The fixture's start function notes each start in a list
 * and then really spawns the program, which writes its working folder and arguments to a file.
 * Tests thus have two kinds of evidence: the list, which can be read once the launch call returns,
 * and the recorder files, which appear later and must be waited for. A loopback port that a test
 * opens, delays or leaves closed plays the proxy's side. The last tests use no folder and check
 * the port wait, the default values, duration texts and image names.
 */
#include "launcher/game.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.hpp"

namespace fs = std::filesystem;
using namespace qv::launcher;
using namespace std::chrono_literals;

namespace {

using qv::testing::eventually;
using qv::testing::lines;
using qv::testing::readFile;
using qv::testing::writeRecorder;
using Port = qv::testing::LoopbackPort;

// A game folder with stand-in programs that record their working folder and
// arguments, and a start function that remembers the order of starts.
class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The blanks and the Korean letters are there on purpose: a path split at a blank or damaged
    // in conversion shows up in the recorded working folder or arguments.
    game_ = tmp_ / "Program Files" / "WoW 게임";
    fs::create_directories(game_ / "_classic_");
    standIn(game_ / "WoW.exe", "wow");
    standIn(game_ / "Proxy" / "HermesProxy.exe", "proxy");
    standIn(game_ / "Proxy" / "Launcher" / "Arctium WoW Launcher.exe", "launcher");

    env_ = defaultLaunchEnv();
    env_.proxyWait = 5s;
    env_.attemptTimeout = 50ms;
    env_.attemptPause = 20ms;
    // Nothing counts as running unless a test says so, which keeps the results independent of the
    // processes on the machine.
    env_.isRunning = [](std::string_view) { return false; };
    env_.start = [this](const qv::platform::StartRequest& r) {
      {
        // The entry is made before the spawn, so a program that fails to start is listed too; the
        // failure tests count on that. The lock ends with the inner block and is not held while
        // the process is created.
        std::lock_guard lock(mu_);
        started_.push_back(r.program.filename().string() + (r.noWindow ? " (no window)" : ""));
      }
      return qv::platform::startDetached(r);
    };
  }
  void standIn(const fs::path& where, const std::string& tag) { writeRecorder(where, record(tag)); }
  fs::path record(const std::string& tag) const { return tmp_ / (tag + ".txt"); }
  // The program runs detached and may write its file after the launch has returned, hence the
  // wait. The first line is the working folder and each further line is one argument.
  std::vector<std::string> recorded(const std::string& tag) {
    EXPECT_TRUE(eventually([&] { return fs::exists(record(tag)); })) << tag << " never started";
    return lines(readFile(record(tag)));
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

  qv::testing::TempDir tmp_;
  fs::path game_;
  LaunchEnv env_;
  std::mutex mu_;
  std::vector<std::string> started_;
};

TEST_F(GameTest, OnlyExactlyClassicTakesTheClassicRoad) {
  // With the proxy reported as running, the classic road skips its start and the port wait, so
  // each row leaves exactly one program in the list.
  env_.isRunning = [](std::string_view image) { return image == ProxyImage; };
  struct Case {
    const char* type;
    const char* program;
  } cases[] = {{"tbc", "WoW.exe"},     {"", "WoW.exe"},        {"Classic", "WoW.exe"},
               {"CLASSIC", "WoW.exe"}, {"classic ", "WoW.exe"}, {"classic", "Arctium WoW Launcher.exe (no window)"}};
  for (const auto& c : cases) {
    // The whole list is compared for each row, so the entry of the row before has to go first.
    started_.clear();
    ASSERT_FALSE(LaunchGame(game_.string(), c.type, env_)) << c.type;
    EXPECT_EQ(started(), std::vector<std::string>{c.program}) << c.type;
  }
}

TEST_F(GameTest, TbcStartsWoWInTheGameFolder) {
  ASSERT_FALSE(LaunchGame(game_.string(), "tbc", env_));
  EXPECT_EQ(recorded("wow"), std::vector<std::string>{game_.string()});  // no arguments
  EXPECT_EQ(started(), std::vector<std::string>{"WoW.exe"});
}

TEST_F(GameTest, TbcFindsTheExecutableInAnyCase) {
  fs::rename(game_ / "WoW.exe", game_ / "WOW.EXE");
  ASSERT_FALSE(launchTBC(game_.string(), env_));
  EXPECT_EQ(recorded("wow"), std::vector<std::string>{game_.string()});
}

TEST_F(GameTest, TbcFailures) {
  // The file is still found but has no execute bit, so the error comes from exec in the new
  // process and must travel back to the caller. Removing the file below gives the other error,
  // raised by the lookup.
  fs::permissions(game_ / "WoW.exe", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(launchTBC(game_.string(), env_).message(),
            "exec " + (game_ / "WoW.exe").string() + ": Permission denied");
  fs::remove(game_ / "WoW.exe");
  EXPECT_EQ(launchTBC(game_.string(), env_).message(),
            "WoW.exe를 찾을 수 없습니다: " + (game_ / "WoW.exe").string());
}

TEST_F(GameTest, ClassicChecksRequiredPathsInOrderBeforeStartingAnything) {
  const fs::path proxy = game_ / "Proxy" / "HermesProxy.exe";
  const fs::path launcher = game_ / "Proxy" / "Launcher" / "Arctium WoW Launcher.exe";
  const fs::path classic = game_ / "_classic_";
  // Paths are removed in the reverse of the order they are checked, and none is put back. Each
  // message therefore names the path missing latest, which shows the order is proxy, launcher,
  // client folder.
  fs::remove_all(classic);
  EXPECT_EQ(launchClassic(game_.string(), env_).message(), "필수 파일/폴더를 찾을 수 없습니다: " + classic.string());
  fs::remove(launcher);
  EXPECT_EQ(launchClassic(game_.string(), env_).message(), "필수 파일/폴더를 찾을 수 없습니다: " + launcher.string());
  fs::remove(proxy);
  EXPECT_EQ(launchClassic(game_.string(), env_).message(), "필수 파일/폴더를 찾을 수 없습니다: " + proxy.string());
  EXPECT_TRUE(started().empty());
}

TEST_F(GameTest, ClassicWaitsForTheProxyPortThenStartsTheClientLauncher) {
  Port port(false);
  env_.proxyAddress = port.address();
  // The proxy begins listening only a while after it was started; the client
  // launcher must not start before that.
  std::atomic<bool> listening{false};
  std::thread proxyBecomesReady([&] {
    eventually([&] { return fs::exists(record("proxy")); });
    std::this_thread::sleep_for(200ms);
    port.listen();
    listening = true;
  });
  // A copy of the fixture's function is kept so that the wrapper below adds its check and the
  // start is still listed and carried out.
  auto start = env_.start;
  env_.start = [&](const qv::platform::StartRequest& r) {
    if (r.program.filename() == "Arctium WoW Launcher.exe") {
      EXPECT_TRUE(listening) << "launcher started before the port answered";
    }
    return start(r);
  };
  qv::Error err = LaunchGame(game_.string(), "classic", env_);
  // The join comes before the first ASSERT: a failed ASSERT returns from the test, and destroying
  // a thread that was not joined ends the whole process.
  proxyBecomesReady.join();
  ASSERT_FALSE(err) << err.message();

  EXPECT_EQ(started(), (std::vector<std::string>{"HermesProxy.exe (no window)", "Arctium WoW Launcher.exe (no window)"}));
  EXPECT_EQ(recorded("proxy"), std::vector<std::string>{(game_ / "Proxy").string()});
  // The folder has blanks and Korean: still exactly two arguments.
  EXPECT_EQ(recorded("launcher"),
            (std::vector<std::string>{(game_ / "Proxy" / "Launcher").string(),
                                      "--path=" + (game_ / "_classic_").string(), "--version=Classic"}));
}

TEST_F(GameTest, ClassicGoesAheadWhenTheProxyNeverListens) {
  Port port(false);
  env_.proxyAddress = port.address();
  // Running out of this wait is no error for the launch: the client launcher is started all the
  // same, after the proxy.
  env_.proxyWait = 300ms;
  ASSERT_FALSE(launchClassic(game_.string(), env_));
  EXPECT_EQ(started(), (std::vector<std::string>{"HermesProxy.exe (no window)", "Arctium WoW Launcher.exe (no window)"}));
  EXPECT_EQ(recorded("launcher").size(), 3u);
}

TEST_F(GameTest, RunningProxyIsReusedWithoutWaiting) {
  // The port does listen here, so a needless wait would connect at once and be seen by the last
  // check.
  Port port(true);
  env_.proxyAddress = port.address();
  std::vector<std::string> asked;
  env_.isRunning = [&](std::string_view image) {
    asked.emplace_back(image);
    return true;
  };
  ASSERT_FALSE(launchClassic(game_.string(), env_));
  EXPECT_EQ(asked, std::vector<std::string>{"HermesProxy.exe"});
  EXPECT_EQ(started(), std::vector<std::string>{"Arctium WoW Launcher.exe (no window)"});
  recorded("launcher");
  EXPECT_FALSE(port.wasContacted());
}

TEST_F(GameTest, ProxyThatCannotStartEndsTheLaunch) {
  fs::permissions(game_ / "Proxy" / "HermesProxy.exe", fs::perms::owner_read);
  qv::Error err = launchClassic(game_.string(), env_);
  EXPECT_EQ(err.message(),
            "HermesProxy 실행 실패: exec " + (game_ / "Proxy" / "HermesProxy.exe").string() + ": Permission denied");
  // The message seen by the user has a prefix, while the cause keeps the plain exec error, so both
  // layers are checked.
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_EQ(err.cause()->message(), "exec " + (game_ / "Proxy" / "HermesProxy.exe").string() + ": Permission denied");
  EXPECT_EQ(started(), std::vector<std::string>{"HermesProxy.exe (no window)"});
}

TEST_F(GameTest, ClientLauncherStartFailureIsReturnedUnchanged) {
  // A running proxy takes the first start out of the way, so the error can only be the launcher's
  // own. Unlike the proxy's, it gets no prefix.
  env_.isRunning = [](std::string_view) { return true; };
  const fs::path launcher = game_ / "Proxy" / "Launcher" / "Arctium WoW Launcher.exe";
  fs::permissions(launcher, fs::perms::owner_read);
  EXPECT_EQ(launchClassic(game_.string(), env_).message(), "exec " + launcher.string() + ": Permission denied");
}

TEST(WaitForPort, AnswersOrTimesOut) {
  Port open(true);
  EXPECT_FALSE(waitForPort(open.address(), 2s, 50ms, 10ms));
  EXPECT_TRUE(open.wasContacted());

  Port closed(false);
  // The first duration is the limit for the whole wait, and it is the one quoted in the message.
  EXPECT_EQ(waitForPort(closed.address(), 120ms, 50ms, 10ms).message(),
            "포트 " + closed.address() + " 대기 시간 초과 (120ms)");
}

TEST(ShippedValues, ProxyAddressAndWait) {
  LaunchEnv env = defaultLaunchEnv();
  EXPECT_EQ(env.proxyAddress, "127.0.0.1:1119");
  EXPECT_EQ(env.proxyWait, 15s);
  EXPECT_EQ(env.attemptTimeout, 500ms);
  EXPECT_EQ(env.attemptPause, 500ms);
  EXPECT_EQ(durationText(env.proxyWait), "15s");

  // Zero units in front are dropped but the seconds stay: 150s is 2 * 60 + 30 and gives 2m30s,
  // while 60s gives 1m0s. Below one second the text is in ms, except that zero is 0s, and
  // fractions lose their trailing zeros.
  struct Case {
    std::chrono::milliseconds d;
    const char* text;
  } cases[] = {{0ms, "0s"}, {500ms, "500ms"}, {1500ms, "1.5s"}, {1250ms, "1.25s"}, {150s, "2m30s"}, {60s, "1m0s"}};
  for (const auto& c : cases) EXPECT_EQ(durationText(c.d), c.text);
}

TEST(IsWoWRunning, AsksForTheClientsImageName) {
  struct Case {
    const char* type;
    const char* image;
  } cases[] = {{"classic", "WowClassic.exe"}, {"Classic", "WoW.exe"}, {"tbc", "WoW.exe"}, {"", "WoW.exe"}};
  // The type is matched exactly here as well, so "Classic" asks for WoW.exe. The callback's true
  // has to come back as the result.
  for (const auto& c : cases) {
    std::string asked;
    EXPECT_TRUE(IsWoWRunning(c.type, [&](std::string_view image) {
      asked = image;
      return true;
    }));
    EXPECT_EQ(asked, c.image) << c.type;
  }
}

}  // namespace
