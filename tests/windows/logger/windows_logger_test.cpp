// The daily log on Windows: beside a Korean-named executable folder, opened
// only onto a regular file.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "core/path_text.hpp"
#include "logger/clock.hpp"
#include "logger/logger.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;

class WindowsLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::logger::resetForTesting();
    // 2026-03-04 12:00 UTC: the file's date is the local one, a day either way.
    qv::logger::setClockForTesting([] { return std::chrono::system_clock::from_time_t(1772625600); });
  }
  void TearDown() override {
    qv::logger::resetForTesting();
    qv::logger::setClockForTesting({});
  }
  qv::testing::TempDir dir_;
};

TEST_F(WindowsLogger, WritesTheDaysFileInAKoreanFolder) {
  const fs::path folder = dir_.path() / qv::pathFromUtf8("런처 폴더");
  fs::create_directories(folder);
  qv::logger::Init(folder);
  const fs::path file = qv::logger::FileName();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), folder / L"Logs");
  const std::string name = qv::utf8Of(file.filename());
  EXPECT_TRUE(name == "launcher_2026-03-03.log" || name == "launcher_2026-03-04.log" ||
              name == "launcher_2026-03-05.log")
      << name;

  qv::logger::Info("경로: %s", "C:\\게임\\WoW.exe");
  qv::logger::Info("줄\n바꿈");
  qv::logger::Close();
  const auto lines = qv::testing::lines(qv::testing::readFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[INFO]  경로: C:\\게임\\WoW.exe"), std::string::npos) << lines[0];
  // A line feed inside a message cannot start a line of its own.
  EXPECT_NE(lines[1].find("줄\\n바꿈"), std::string::npos) << lines[1];
}

TEST_F(WindowsLogger, AFolderInTheFilesPlaceIsNoLog) {
  const fs::path folder = dir_.path();
  fs::create_directories(folder / L"Logs" / L"launcher_2026-03-03.log");
  fs::create_directories(folder / L"Logs" / L"launcher_2026-03-04.log");
  fs::create_directories(folder / L"Logs" / L"launcher_2026-03-05.log");
  qv::logger::Init(folder);
  EXPECT_TRUE(qv::logger::FileName().empty());
  qv::logger::Info("goes to standard error");  // and does not crash
}

// A symbolic link where the day's file belongs, to a file or to nowhere, is
// refused: nothing is written where it leads.
TEST_F(WindowsLogger, ALinkInTheFilesPlaceIsNoLog) {
  const fs::path folder = dir_.path();
  const fs::path logs = folder / L"Logs";
  fs::create_directories(logs);
  const fs::path victim = folder / L"victim.txt";
  const fs::path nowhere = folder / L"not-there.txt";
  qv::testing::writeFile(victim, "keep me");
  for (const fs::path& target : {victim, nowhere}) {
    qv::logger::resetForTesting();
    for (const char* day : {"2026-03-03", "2026-03-04", "2026-03-05"}) {
      const fs::path file = logs / qv::pathFromUtf8(std::string("launcher_") + day + ".log");
      ::DeleteFileW(file.c_str());
      // Some systems (Wine) answer success and make nothing.
      const bool made = ::CreateSymbolicLinkW(file.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
      const DWORD attrs = ::GetFileAttributesW(file.c_str());
      if (!made || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "no symbolic links to files here";
      }
    }
    qv::logger::Init(folder);
    EXPECT_TRUE(qv::logger::FileName().empty()) << qv::utf8Of(target);
    qv::logger::Info("not through the link");
  }
  EXPECT_EQ(qv::testing::readFile(victim), "keep me");
  EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
