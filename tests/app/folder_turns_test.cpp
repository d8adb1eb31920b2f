#include "app/folder_turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/path_text.hpp"
#include "support/test_files.hpp"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::testing::TempDir;

// Every spelling of one folder shares its turn; another folder has its own.
TEST(FolderTurns, OneTurnPerFolderUnderEverySpelling) {
  TempDir root;
  fs::create_directories(root / "game" / "Data");
  fs::create_directories(root / "other");
  const std::string game = utf8Of(root / "game");
  FolderTurns turns;
  auto held = turns.tryTake(pathFromUtf8(game));
  ASSERT_TRUE(held.ok()) << held.err.message();

  std::vector<std::string> same = {game, game + "/", utf8Of(root / "game" / "Data" / "..")};
#ifdef _WIN32
  std::string upper = game;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  same.push_back(upper);
  std::string slashes = game;
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  same.push_back(slashes);
#else
  fs::create_directory_symlink(root / "game", root / "link");
  same.push_back(utf8Of(root / "link"));
#endif
  for (const std::string& spelling : same) {
    SCOPED_TRACE(spelling);
    auto again = turns.tryTake(pathFromUtf8(spelling));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.err.message(), "게임 폴더에서 다른 작업이 진행 중입니다. 잠시 후 다시 시도하세요: " + spelling);
  }
  EXPECT_TRUE(turns.tryTake(root / "other").ok());
  EXPECT_TRUE(turns.tryTake(root / "not there").ok());

  held.value = FolderTurns::Turn();  // released
  EXPECT_TRUE(turns.tryTake(pathFromUtf8(game + "/")).ok());
}

// A waiting call gets the turn only once the holder lets go.
TEST(FolderTurns, WaitingCallRunsAfterTheHolder) {
  TempDir root;
  const std::string game = utf8Of(root.path());
  FolderTurns turns;
  std::stop_source stop;
  for (int round = 0; round < 20; ++round) {
    auto first = turns.wait(pathFromUtf8(game), stop.get_token());
    ASSERT_TRUE(first.ok());
    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    std::thread second([&] {
      auto turn = turns.wait(pathFromUtf8(game + "/"), stop.get_token());
      sawRelease = turn.ok() && released.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));  // the waiter is sometimes there first
    released = true;
    first.value = FolderTurns::Turn();
    second.join();
    EXPECT_TRUE(sawRelease);
  }
}

// Stopping the run context ends a wait with the context's error; the
// holder's turn is untouched by it.
TEST(FolderTurns, StopEndsAWait) {
  TempDir root;
  const std::string game = utf8Of(root.path());
  FolderTurns turns;
  std::stop_source stop;
  auto held = turns.wait(pathFromUtf8(game), stop.get_token());
  ASSERT_TRUE(held.ok());
  Error waited;
  std::thread waiter([&] { waited = turns.wait(pathFromUtf8(game), stop.get_token()).err; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(waited.message(), "context canceled");
  EXPECT_FALSE(turns.tryTake(pathFromUtf8(game)).ok());
  // Already stopped: no wait at all once the folder is taken.
  EXPECT_EQ(turns.wait(pathFromUtf8(game), stop.get_token()).err.message(), "context canceled");
}

}  // namespace
}  // namespace qv::app
