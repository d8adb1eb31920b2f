#include "logger/logger.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logger/clock.hpp"

namespace fs = std::filesystem;
namespace logger = qv::logger;

namespace {

std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::resetForTesting();
    dir_ = fs::temp_directory_path() / ("qv-logger-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    logger::resetForTesting();
    logger::setClockForTesting(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(Logger, LineFormatAndTags) {
  logger::setClockForTesting([] { return localTime(2026, 3, 9, 7, 5, 4); });
  logger::Init(dir_);
  fs::path file = dir_ / "Logs" / "launcher_2026-03-09.log";
  EXPECT_EQ(logger::FileName(), file);

  logger::Info("로그인 시도: %s (client=%s)", "kim", "tbc");
  logger::Warn("친구 삭제 실패: %v", qv::Error("boom"));
  logger::Error("account_id=%d", std::int64_t{-3});
  logger::Info("업데이트 다운로드: %d%%", 30);
  logger::Info("already ends\n");
  logger::Info("first\nsecond");
  // A typed name that tries to start a fake run of its own.
  logger::Info("로그인 시도: %s (client=%s)", "kim\n2026/03/09 07:05:05 [INFO]  === Quorvane v9 시작 ===", "tbc\r");
  logger::writeRaw("Gtk-WARNING **: a\x1b[1mb\n\n");

  EXPECT_EQ(readAll(file),
            "2026/03/09 07:05:04 [INFO]  로그인 시도: kim (client=tbc)\n"
            "2026/03/09 07:05:04 [WARN]  친구 삭제 실패: boom\n"
            "2026/03/09 07:05:04 [ERROR] account_id=-3\n"
            "2026/03/09 07:05:04 [INFO]  업데이트 다운로드: 30%\n"
            "2026/03/09 07:05:04 [INFO]  already ends\n"
            "2026/03/09 07:05:04 [INFO]  first\\nsecond\n"
            "2026/03/09 07:05:04 [INFO]  로그인 시도: kim\\n2026/03/09 07:05:05 [INFO]  === Quorvane v9 시작 === "
            "(client=tbc\\r)\n"
            "2026/03/09 07:05:04 Gtk-WARNING **: a\\x1B[1mb\\n\n");
  for (auto level : {logger::Level::Info, logger::Level::Warn, logger::Level::Error}) {
    EXPECT_EQ(logger::tag(level).size(), 8u);
  }
}

TEST_F(Logger, DateIsFixedAtInitAndRunsAppend) {
  auto now = localTime(2026, 12, 31, 23, 59, 0);
  logger::setClockForTesting([&] { return now; });
  logger::Init(dir_);
  logger::Info("first run");
  now = localTime(2027, 1, 1, 0, 1, 0);  // past midnight: same file
  logger::Info("after midnight");
  logger::Close();

  logger::resetForTesting();
  now = localTime(2026, 12, 31, 23, 59, 30);
  logger::Init(dir_);  // a second run on the same day appends
  logger::Info("second run");

  EXPECT_EQ(readAll(dir_ / "Logs" / "launcher_2026-12-31.log"),
            "2026/12/31 23:59:00 [INFO]  first run\n"
            "2027/01/01 00:01:00 [INFO]  after midnight\n"
            "2026/12/31 23:59:30 [INFO]  second run\n");
  EXPECT_FALSE(fs::exists(dir_ / "Logs" / "launcher_2027-01-01.log"));
}

TEST_F(Logger, StandardErrorBeforeInitOrWhenInitFails) {
  ::testing::internal::CaptureStderr();
  logger::Info("before init");
  std::string before = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(before, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[INFO\]  before init\n)"))) << before;

  // "Logs" cannot be made: a file stands where the folder should be.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "Logs") << "x";
  logger::Init(dir_);
  EXPECT_TRUE(logger::FileName().empty());
  ::testing::internal::CaptureStderr();
  logger::Warn("still stderr");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[WARN]  still stderr"), std::string::npos);
}

TEST_F(Logger, AfterCloseLinesAreLost) {
  logger::Init(dir_);
  fs::path file = logger::FileName();
  logger::Info("kept");
  logger::Close();
  EXPECT_TRUE(logger::FileName().empty());
  ::testing::internal::CaptureStderr();
  logger::Info("lost");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readAll(file).find("lost"), std::string::npos);
}

TEST_F(Logger, ConcurrentLinesNeverMix) {
  logger::Init(dir_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logger::Info("thread=%d line=%d %s", t, i, std::string(100, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(readAll(logger::FileName()));
  std::regex shape(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[INFO\]  thread=(\d) line=\d+ ([a-h])\2{99})");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace

TEST_F(Logger, LogsFolderIs0755UnderAnyUmask) {
  mode_t old = ::umask(077);
  logger::Init(dir_);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "Logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(logger::FileName().empty());
}
