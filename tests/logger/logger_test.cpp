#include "logger/logger.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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

  // A FIFO where today's file belongs: Init neither waits for a reader nor
  // writes into it.
  logger::setClockForTesting([] { return localTime(2026, 3, 9, 7, 5, 4); });
  const fs::path other = dir_ / "other";
  fs::create_directories(other / "Logs");
  ASSERT_EQ(::mkfifo((other / "Logs" / "launcher_2026-03-09.log").c_str(), 0644), 0);
  logger::Init(other);
  EXPECT_TRUE(logger::FileName().empty());
}

// A link where today's file belongs, to a file or to nowhere, is not opened:
// the lines stay on standard error and nothing is written where it leads.
TEST_F(Logger, NeverOpensTheDaysFileThroughALink) {
  logger::setClockForTesting([] { return localTime(2026, 3, 9, 7, 5, 4); });
  fs::create_directories(dir_ / "Logs");
  const fs::path file = dir_ / "Logs" / "launcher_2026-03-09.log";
  const fs::path victim = dir_ / "victim.txt";
  const fs::path nowhere = dir_ / "not-there.txt";
  std::ofstream(victim) << "keep me\n";
  for (const fs::path& target : {victim, nowhere}) {
    logger::resetForTesting();
    fs::remove(file);
    fs::create_symlink(target, file);
    logger::Init(dir_);
    EXPECT_TRUE(logger::FileName().empty()) << target;
    ::testing::internal::CaptureStderr();
    logger::Info("not through the link");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not through the link"), std::string::npos);
  }
  EXPECT_EQ(readAll(victim), "keep me\n");
  EXPECT_FALSE(fs::exists(nowhere));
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

// What libraries and started programs (the web view's helper processes)
// write to standard error reaches the file as untagged lines; without an
// open file nothing is redirected. Runs in a child: it takes over fd 2.
TEST_F(Logger, CapturedStandardErrorBecomesUntaggedLines) {
  EXPECT_FALSE(logger::captureStandardError());
  logger::setClockForTesting([] { return localTime(2026, 3, 9, 7, 5, 4); });
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    logger::Init(dir_);
    if (!logger::captureStandardError()) ::_exit(2);
    std::fputs("GLib-GIO-WARNING: one\n", stderr);
    std::fflush(stderr);
    if (std::system("echo 'from a child' >&2") != 0) ::_exit(3);
    std::fputs("unterminated", stderr);
    std::fflush(stderr);
    ::close(STDERR_FILENO);  // the reader sees the end and writes what is left
    for (int i = 0; i < 500; ++i) {
      if (readAll(logger::FileName()).find("unterminated") != std::string::npos) ::_exit(0);
      ::usleep(10'000);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readAll(dir_ / "Logs" / "launcher_2026-03-09.log"),
            "2026/03/09 07:05:04 GLib-GIO-WARNING: one\n"
            "2026/03/09 07:05:04 from a child\n"
            "2026/03/09 07:05:04 unterminated\n");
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

// Outside texts of any length and content: each argument is cut after the
// limit (never inside a character), then the line is escaped, so neither a
// huge argument nor one made of line feeds can grow the file or add lines.
TEST_F(Logger, EveryArgumentIsCutAfterTheLimit) {
  logger::setClockForTesting([] { return localTime(2026, 3, 9, 7, 5, 4); });
  logger::Init(dir_);
  const std::string head = "2026/03/09 07:05:04 ";
  const std::string dots = "\u2026";
  const std::size_t limit = logger::TextLimit;
  ASSERT_EQ(limit, 1024u);
  const std::string ga = "가";  // three bytes: 1024 is not a multiple

  std::string many;
  for (int i = 0; i < 400; ++i) many += ga;  // 1200 bytes
  std::string manyCut;
  for (int i = 0; i < 341; ++i) manyCut += ga;  // 1023 bytes

  struct Case {
    const char* name;
    std::function<void()> log;
    std::string line;
  };
  const Case cases[] = {
      {"a text at the limit is whole", [&] { logger::Info("경로: %s", std::string(limit, 'a')); },
       head + "[INFO]  경로: " + std::string(limit, 'a')},
      {"a long path", [&] { logger::Info("파일 검사 시작: %s (client=%s)", "/" + std::string(50000, 'p'), "tbc"); },
       head + "[INFO]  파일 검사 시작: /" + std::string(limit - 1, 'p') + dots + " (client=tbc)"},
      {"each argument on its own", [&] { logger::Warn("%s|%s", std::string(2000, 'x'), std::string(2000, 'y')); },
       head + "[WARN]  " + std::string(limit, 'x') + dots + "|" + std::string(limit, 'y') + dots},
      {"an error's message", [&] { logger::Error("실패: %v", qv::Error(std::string(3000, 'e'))); },
       head + "[ERROR] 실패: " + std::string(limit, 'e') + dots},
      {"a list", [&] { logger::Warn("누락 파일: %v", std::vector<std::string>(600, "ab")); },
       head + "[WARN]  누락 파일: [" + [&] {
         std::string s;
         while (s.size() < limit - 1) s += "ab ";
         return s.substr(0, limit - 1);
       }() + dots},
      {"never inside a character", [&] { logger::Info("이름: %s", many); }, head + "[INFO]  이름: " + manyCut + dots},
      {"line feeds are cut, then escaped", [&] { logger::Info("이름: %s", std::string(5000, '\n')); },
       head + "[INFO]  이름: " + [&] {
         std::string s;
         for (std::size_t i = 0; i < limit; ++i) s += "\\n";
         return s;
       }() + dots},
      {"a raw message of another component", [&] { logger::writeRaw("Gtk-WARNING **: " + std::string(5000, 'w')); },
       head + ("Gtk-WARNING **: " + std::string(5000, 'w')).substr(0, limit) + dots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = fs::file_size(logger::FileName());
    c.log();
    const std::string text = readAll(logger::FileName()).substr(before);
    EXPECT_EQ(text, c.line + "\n");
  }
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
