/*
 * Exercises the launcher's self-update at three levels: the shell script that swaps the
 * executable, prepareSelfUpdate with its surroundings faked, and a copy of this test program that
 * really replaces itself. An update runs in a fixed order: download to a staged file beside the
 * executable, check the digest and, if a key is set, the signature, then write the script and
 * start it. The script waits for the launcher's process to end, moves the staged file over the
 * executable and starts it. The fixture's fakes record what reached them, so the tests judge a run
 * by its returned Error, the staged file, the start count, the server's requests and the log. The
 * last two tests work as a pair, joined by two environment variables.
 */
#include "launcher/updater.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/base64.hpp"
#include "fakes/fake_server.hpp"
#include "launcher/hash.hpp"
#include "logger/logger.hpp"
#include "logger/clock.hpp"
#include "platform/self_update.hpp"
#include "sign/signing.hpp"
#include "support/test_files.hpp"

// POSIX leaves it to the program to declare this; spawnSleeper passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::Reply;
using qv::testing::eventually;
using qv::testing::lines;
using qv::testing::readFile;
using qv::testing::sha256Hex;
using qv::testing::TempDir;
using qv::testing::writeFile;

// The update scripts poll once a second; room for a busy machine.
constexpr std::chrono::seconds kScriptWait{30};

// Tests use this to show that the expected digest is matched without regard to letter case. The
// cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upperHex(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- the Linux script ----

// A process to wait for; reaped by the caller.
pid_t spawnSleeper() {
  // Sixty seconds is twice kScriptWait, so the sleeper does not end by itself while a test is
  // still waiting for the script.
  const char* argv[] = {"sleep", "60", nullptr};
  pid_t pid = 0;
  posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  return pid;
}

// The waitpid matters as much as the kill: a killed child keeps its pid as a zombie until it is
// reaped, and a script waiting for that pid could go on seeing it.
void endAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(UpdateScript, WrittenWithMode0644ReplacingAnOlderOne) {
  TempDir dir;
  // The fields are the script's path, the pid to wait for, the staged file, the executable and its
  // folder. Pid 1 is harmless here because the script is written but not started.
  platform::UpdateScript u{dir / "_update.sh", 1, dir / "new", dir / "old", dir.path()};
  writeFile(u.script, "old script");
  // The old file gets mode 0777, so finding 0644 afterwards proves that the mode was set anew and
  // not inherited from the file being replaced.
  fs::permissions(u.script, fs::perms::all);
  ASSERT_FALSE(platform::WriteUpdateScript(u));
  EXPECT_EQ(fs::status(u.script).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_NE(readFile(u.script).find("#!/bin/sh"), std::string::npos);
}

// The script runs code: a link left at its name, whether it leads to a file
// or nowhere, is replaced by a new file and what it led to stays as it was.
TEST(UpdateScript, NeverWrittenThroughALinkAtItsName) {
  TempDir dir;
  const fs::path victim = dir / "victim.sh";
  const fs::path nowhere = dir / "not-there.sh";
  writeFile(victim, "keep me\n");
  for (const fs::path& target : {victim, nowhere}) {
    platform::UpdateScript u{dir / "_update.sh", 1, dir / "new", dir / "old", dir.path()};
    // In the second round the name holds the regular file written in the first, and create_symlink
    // fails on an existing name. Removing a link removes the link itself, not its target.
    fs::remove(u.script);
    fs::create_symlink(target, u.script);
    ASSERT_FALSE(platform::WriteUpdateScript(u)) << target;
    EXPECT_FALSE(fs::is_symlink(u.script)) << target;
    EXPECT_NE(readFile(u.script).find("#!/bin/sh"), std::string::npos) << target;
  }
  EXPECT_EQ(readFile(victim), "keep me\n");
  // Writing through the dangling link would have created this file, so its absence shows that the
  // link was not followed.
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST(UpdateScript, WaitsMovesStartsAndDeletesItself) {
  TempDir dir;
  // The script has to quote its paths correctly: unquoted, the blanks would split this one into
  // several words and the apostrophe would open a string.
  const fs::path folder = dir / "it's a folder";  // blanks and a quote
  const std::string marker = (folder / "started").string();
  writeFile(folder / "Quorvane.exe", "old");
  // The staged "executable" is itself a shell script that writes its working directory to a file
  // outside the folder. That one file later proves both that the new program ran and where it was
  // started.
  writeFile(folder / "Quorvane_new.exe", "#!/bin/sh\necho \"$PWD\" > '" + (dir / "started").string() + "'\n");
  const pid_t sleeper = spawnSleeper();
  ASSERT_GT(sleeper, 0);
  platform::UpdateScript u{folder / "_update.sh", sleeper, folder / "Quorvane_new.exe", folder / "Quorvane.exe",
                           folder};
  ASSERT_FALSE(platform::WriteUpdateScript(u));
  ASSERT_FALSE(platform::StartUpdateScript(u));

  // Gives the script time to start and do its move too early if it failed to wait; the old content
  // must still be there while the sleeper lives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(readFile(folder / "Quorvane.exe"), "old");  // still waiting for the process
  endAndReap(sleeper);

  // Both conditions are polled together because the new program's marker and the script's deletion
  // of itself may appear in either order.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "started") && !fs::exists(u.script); }, kScriptWait));
  EXPECT_EQ(readFile(dir / "started"), folder.string() + "\n");  // started in its own folder
  EXPECT_FALSE(fs::exists(folder / "Quorvane_new.exe"));
  EXPECT_FALSE(fs::exists(folder / "Logs/_update_error.txt"));
}

TEST(UpdateScript, FailedMoveIsLoggedAndOldExecutableStays) {
  TempDir dir;
  writeFile(dir / "Quorvane.exe", "old");
  fs::create_directories(dir / "Logs");
  platform::UpdateScript u{dir / "_update.sh", 0, dir / "absent_new.exe", dir / "Quorvane.exe", dir.path()};
  // A process that has already ended and been reaped gives a pid with nothing left to wait for, so
  // the script goes straight to the move, which fails because the staged file does not exist.
  const pid_t gone = spawnSleeper();
  endAndReap(gone);
  u.pid = gone;
  ASSERT_FALSE(platform::WriteUpdateScript(u));
  ASSERT_FALSE(platform::StartUpdateScript(u));
  // The script deletes itself on the failure path too, so its disappearance marks the point from
  // which the error file can be read.
  ASSERT_TRUE(eventually([&] { return !fs::exists(u.script); }, kScriptWait));
  EXPECT_EQ(readFile(dir / "Logs/_update_error.txt"), "move failed\n");
  EXPECT_EQ(readFile(dir / "Quorvane.exe"), "old");
}

// ---- prepareSelfUpdate with the outside world replaced ----

class SelfUpdateTest : public ::testing::Test {
 protected:
  // Each test starts with a reset logger writing to its own folder, apart from the update's
  // folder, so log checks see just this test's lines. The fakes capture this and read the
  // fixture's members when they are called, which lets a test change writeError_ or startError_
  // after setup.
  void SetUp() override {
    logger::resetForTesting();
    logger::Init(logs_.path());
    steps_.exePath = [this]() -> Result<fs::path> { return {dir_ / "Quorvane.exe", {}}; };
    steps_.processId = [] { return 31337L; };
    // Records the request without touching the disk, so the tests can inspect the paths and pid
    // that prepareSelfUpdate chose.
    steps_.writeScript = [this](const platform::UpdateScript& u) {
      written_ = u;
      return writeError_;
    };
    steps_.startScript = [this](const platform::UpdateScript&) {
      ++starts_;
      return startError_;
    };
    // The time a server may stay silent before the download is given up. It is generous here;
    // tests that depend on the time-out set their own value.
    steps_.silence = std::chrono::seconds(20);
    writeFile(dir_ / "Quorvane.exe", "current launcher");
  }
  // Runs before the fixture's members are destroyed, so the logger is reset before its temporary
  // folder is deleted.
  void TearDown() override { logger::resetForTesting(); }

  std::string logText() { return readFile(logger::FileName()); }
  fs::path staged() { return dir_ / "Quorvane_new.exe"; }
  // Calling this again puts a new reply under the same path, which the loops over several replies
  // rely on.
  std::string serve(const Reply& reply) {
    server_.on("/launcher.exe", reply);
    return server_.url("/launcher.exe");
  }

  FakeServer server_;
  TempDir dir_;
  TempDir logs_;
  SelfUpdateSteps steps_;
  platform::UpdateScript written_;
  // A default Error means success; a test assigns a message here or to startError_ to make that
  // step fail.
  Error writeError_;
  Error startError_;
  // Counts starts over the whole test, so tests that loop over cases either reset it each round or
  // expect a sum.
  int starts_ = 0;
};

TEST_F(SelfUpdateTest, VerifiedDownloadWritesAndStartsTheScript) {
  // The size is 153603 bytes, and the tail differs from the rest, so a lost or cut-off ending
  // changes the content as well as the length.
  const std::string binary = std::string(150 * 1024, 'N') + "end";
  const std::string url = serve(Reply::bytes(binary));
  std::vector<std::int64_t> totals;
  std::int64_t last = 0;
  // The digest is passed in upper case on purpose, while the log line expected below carries it as
  // sha256Hex gives it.
  const Error err = prepareSelfUpdate(url, upperHex(sha256Hex(binary)),
                                      [&](std::int64_t got, std::int64_t total, const std::string& name) {
                                        last = got;
                                        totals.push_back(total);
                                        EXPECT_EQ(name, "Quorvane.exe");
                                      },
                                      steps_);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(readFile(staged()), binary);
  EXPECT_EQ(last, static_cast<std::int64_t>(binary.size()));
  for (std::int64_t t : totals) EXPECT_EQ(t, static_cast<std::int64_t>(binary.size()));
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(written_.pid, 31337);
  EXPECT_EQ(written_.script, dir_ / platform::UpdateScriptName);
  EXPECT_EQ(written_.staged, staged());
  EXPECT_EQ(written_.exe, dir_ / "Quorvane.exe");
  EXPECT_EQ(written_.exeDir, dir_.path());
  // Preparing the update leaves the running executable alone; replacing it is left to the script,
  // which is faked here.
  EXPECT_EQ(readFile(dir_ / "Quorvane.exe"), "current launcher");
  // The download must not carry the API key header.
  EXPECT_FALSE(server_.lastRequest().header("X-API-Key"));

  const std::string digest = sha256Hex(binary);
  // The complete log of a successful run without a signing key, in order. An additional line fails
  // the test just as a missing one does.
  const std::string expected[] = {
      "[INFO]  [업데이터] exe 경로: " + (dir_ / "Quorvane.exe").string(),
      "[INFO]  [업데이터] HTTP 응답: 200 (Content-Length: " + std::to_string(binary.size()) + ")",
      "[INFO]  [업데이터] 다운로드 완료: " + std::to_string(binary.size()) + " bytes → " + staged().string(),
      "[INFO]  [업데이터] 해시 검증 완료: " + digest,
      "[INFO]  [업데이터] 배치 스크립트 생성: " + (dir_ / platform::UpdateScriptName).string() + " (PID=31337)",
      "[INFO]  [업데이터] 배치 실행 완료, 런처 종료 중...",
  };
  const auto rows = lines(logText());
  // This has to be an ASSERT: the loop indexes expected by row number and would read past its end
  // if there were more rows.
  ASSERT_EQ(rows.size(), std::size(expected)) << logText();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].substr(20), expected[i]);  // after "YYYY/MM/DD HH:MM:SS "
  }
}

// While one update downloads, a second is refused at once and fetches
// nothing; once the first is over the next one runs.
TEST_F(SelfUpdateTest, SecondUpdateWhileOneRunsIsRefused) {
  const std::string binary(300 * 1024, 'u');
  const std::string url = serve(Reply::bytes(binary));
  // The first promise tells the test that the download is under way; the second holds the first
  // update inside its progress callback until the test lets it go.
  std::promise<void> downloading;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool signalled = false;
  Error first;
  std::thread runner([&] {
    first = prepareSelfUpdate(url, sha256Hex(binary),
                              [&](std::int64_t, std::int64_t, const std::string&) {
                                // Progress can be reported more than once, and setting a promise a
                                // second time throws, so later calls return at once.
                                if (signalled) return;
                                signalled = true;
                                downloading.set_value();
                                released.wait();
                              },
                              steps_);
  });
  downloading.get_future().wait();

  // Called while the first update is still blocked. If it waited for its turn instead of refusing,
  // the test would hang here, since the release comes afterwards.
  const Error second = prepareSelfUpdate(url, sha256Hex(binary), {}, steps_);
  // Must come before the join, because the runner thread is blocked on this promise.
  release.set_value();
  runner.join();
  EXPECT_EQ(second.message(), "이미 업데이트를 진행 중입니다");
  EXPECT_FALSE(first) << first.message();
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(readFile(staged()), binary);
  EXPECT_EQ(starts_, 1);

  // Shows that the mark of a running update is cleared when one ends; otherwise this call would be
  // refused as well.
  EXPECT_FALSE(prepareSelfUpdate(url, sha256Hex(binary), {}, steps_));
  EXPECT_EQ(starts_, 2);
}

// The launcher closing during an update, at any moment before the script
// starts: the update ends as cancelled, leaves no staged file and never
// starts the script.
TEST_F(SelfUpdateTest, StopBeforeTheScriptStartsLeavesNothing) {
  const std::string binary(200 * 1024, 's');
  const std::string url = serve(Reply::bytes(binary));
  enum class When { FirstPiece, LastPiece, WritingScript };
  for (When when : {When::FirstPiece, When::LastPiece, When::WritingScript}) {
    SCOPED_TRACE(static_cast<int>(when));
    // A stop request cannot be withdrawn, so each round needs a fresh source, and a copy of the
    // steps to carry its token.
    std::stop_source closing;
    SelfUpdateSteps steps = steps_;
    steps.stop = closing.get_token();
    // Keeps the fixture's own fake under another name, because the wrapper below takes its place
    // in steps and still has to call it.
    const auto write = steps.writeScript;
    steps.writeScript = [&](const platform::UpdateScript& u) {
      // The stop arrives during the write, which then succeeds. The cancellation must therefore be
      // noticed between writing the script and starting it.
      if (when == When::WritingScript) closing.request_stop();
      return write(u);
    };
    const auto progress = [&](std::int64_t got, std::int64_t total, const std::string&) {
      // In the LastPiece round the stop comes when got equals total, so the whole body has arrived
      // and the update must still end as cancelled.
      if (when == When::FirstPiece || (when == When::LastPiece && got == total)) closing.request_stop();
    };
    starts_ = 0;
    const Error err = prepareSelfUpdate(url, sha256Hex(binary), progress, steps);
    EXPECT_EQ(err.message(), "context canceled");
    EXPECT_EQ(starts_, 0);
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_FALSE(fs::exists(dir_ / platform::UpdateScriptName));
  }
}

// The digest is read back from the staged file while it is written: one
// changed byte anywhere in a short or a long update refuses it, the bytes
// as served are accepted, and an empty file is judged like any other.
TEST_F(SelfUpdateTest, ChangedByteAnywhereIsRefused) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{5 * 1024 * 1024 + 13}}) {
    std::string binary(size, '\0');
    // The pattern i * 131 repeats every 256 bytes, and adding i / 4099 shifts it by one every 4099
    // bytes. Byte 3 is 393 & 0xff = 137, while byte 4099, which would otherwise match it, is 138.
    // Blocks that were swapped or read twice would thus change the digest.
    for (std::size_t i = 0; i < size; ++i) binary[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    // First, middle and last byte: 0, 1 and 2 for three bytes; 0, 2621446 and 5242892 for the long
    // file. Size 0 has no byte to change, and size - 1 would wrap around.
    const std::vector<std::size_t> spots = size == 0 ? std::vector<std::size_t>{} : std::vector{std::size_t{0}, size / 2, size - 1};
    for (const std::size_t at : spots) {
      SCOPED_TRACE(std::to_string(size) + " bytes, changed at " + std::to_string(at));
      std::string changed = binary;
      // Flipping one bit guarantees a different byte while the length stays the same, so only the
      // digest can reveal the change.
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      std::int64_t last = 0;
      const Error err = prepareSelfUpdate(
          serve(Reply::bytes(changed)), sha256Hex(binary),
          [&](std::int64_t got, std::int64_t, const std::string&) { last = got; }, steps_);
      EXPECT_EQ(err.message(), "파일 무결성 오류: 해시 불일치");
      // The refusal comes after the whole body has been received.
      EXPECT_EQ(last, static_cast<std::int64_t>(size));
      EXPECT_FALSE(fs::exists(staged()));
    }
    SCOPED_TRACE(std::to_string(size) + " bytes as served");
    const Error err = prepareSelfUpdate(serve(Reply::bytes(binary)), sha256Hex(binary), {}, steps_);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(readFile(staged()), binary);
  }
  // One start for each of the three sizes as served; the refused downloads add none.
  EXPECT_EQ(starts_, 3);
}

TEST_F(SelfUpdateTest, UnknownLengthGivesMinusOneTotal) {
  // Passing false to Reply::bytes leaves out the announced length, so progress and log must both
  // give -1 as the total.
  const std::string binary(100 * 1024, 'c');
  std::vector<std::int64_t> totals;
  ASSERT_FALSE(prepareSelfUpdate(serve(Reply::bytes(binary, false)), sha256Hex(binary),
                                 [&](std::int64_t, std::int64_t total, const std::string&) { totals.push_back(total); },
                                 steps_));
  // Without this check the loop below would pass even if progress had never been reported.
  ASSERT_FALSE(totals.empty());
  for (std::int64_t t : totals) EXPECT_EQ(t, -1);
  EXPECT_NE(logText().find("HTTP 응답: 200 (Content-Length: -1)"), std::string::npos);
}

TEST_F(SelfUpdateTest, FailuresLeaveNoStagedFileAndTheLauncherInPlace) {
  const std::string binary(200 * 1024, 'b');
  struct Case {
    const char* name;
    Reply reply;
    std::string hash;
    std::string message;  // exact, or a prefix ending in ": "
  };
  const Case cases[] = {
      {"404", Reply::text("missing", "text/plain", 404), sha256Hex(binary), "서버 오류: HTTP 404"},
      {"500 empty", Reply::empty(500), sha256Hex(binary), "서버 오류: HTTP 500"},
      {"wrong hash", Reply::bytes(binary), sha256Hex("other"), "파일 무결성 오류: 해시 불일치"},
      {"no hash", Reply::bytes(binary), "", "파일 무결성 오류: 해시 불일치"},
      {"dropped", Reply::cutOff(binary, 50 * 1024, "application/octet-stream"), sha256Hex(binary),
       "다운로드 중 오류: "},
      {"stalled", Reply::stallBody(binary, 50 * 1024, "application/octet-stream"), sha256Hex(binary),
       "다운로드 중 오류: "},
      {"never answers", Reply::neverAnswer(), sha256Hex(binary), "다운로드 연결 실패: "},
  };
  // The stalled and never-answering cases end through this time-out, so a short one keeps the test
  // quick.
  steps_.silence = std::chrono::milliseconds(400);
  for (const Case& c : cases) {
    const Error err = prepareSelfUpdate(serve(c.reply), c.hash, {}, steps_);
    ASSERT_TRUE(err) << c.name;
    // A message ending in a blank is a prefix: the transport's own text follows it and varies, so
    // only the start is compared, and the underlying error must be available as the cause.
    if (c.message.back() == ' ') {
      EXPECT_EQ(err.message().substr(0, c.message.size()), c.message) << c.name << ": " << err.message();
      EXPECT_NE(err.cause(), nullptr) << c.name;
    } else {
      EXPECT_EQ(err.message(), c.message) << c.name;
    }
    EXPECT_FALSE(fs::exists(staged())) << c.name;
    EXPECT_EQ(readFile(dir_ / "Quorvane.exe"), "current launcher");
  }
  EXPECT_EQ(starts_, 0);
  server_.releaseStalls();
  // The line from the "no hash" case: an empty expected digest counts as a mismatch and does not
  // switch the check off.
  EXPECT_NE(logText().find("[ERROR] [업데이터] 해시 불일치: 예상=, 실제=" + sha256Hex(binary)), std::string::npos);
}

// With a key built in, the update must come with "<url>.sig": the key's
// signature over the update's version and its file's SHA-256. Every other
// answer (the earlier bare signature included), a signature for another file,
// another version than the offered one or a version not newer than the
// running launcher fails the update before any script is written: the
// launcher keeps running as it is and no staged file is left.
TEST_F(SelfUpdateTest, SignedUpdatesNeedTheKeysSignatureOfTheOfferedVersion) {
  const auto pair = signing::generateKeyPair();
  const auto stranger = signing::generateKeyPair();
  ASSERT_TRUE(pair.ok() && stranger.ok());
  const std::string binary = std::string(120 * 1024, 'S') + "signed";
  const std::string digest = sha256Hex(binary);
  // Signs a version and a file digest with the given key. The cases vary one of these three inputs
  // at a time to find out which check refuses.
  const auto signedAs = [&](const std::string& pem, const std::string& version, const std::string& sha) {
    return signing::signUpdate(pem, version, sha).value;
  };
  const std::string good = signedAs(pair.value.privatePem, "3.5.11", digest);
  // Signs the file's bytes and names no version, so it cannot show which release it belongs to. It
  // is refused with the same message in base64 and in raw form.
  const std::string bare = signing::sign(pair.value.privatePem, binary).value;  // the earlier form

  struct Case {
    const char* name;
    std::optional<Reply> sig;  // none: the server has no signature file
    std::string offered;
    std::string message;  // empty: the update goes ahead
  };
  const std::string refused = "업데이트 서명 검증 실패: ";
  const std::string oldForm = refused + "이전 형식의 서명 파일입니다: 버전이 적힌 서명만 받습니다 (quorvane-sign으로 다시 서명하세요)";
  // The running version is 3.5.10. Signing 3.6.0 while 3.5.11 is offered fails although 3.6.0 is
  // newer, since both must be equal. 3.5.9 matches its offer but is older: versions have to be
  // compared number by number, because as text "3.5.9" sorts after "3.5.10". An equal version is
  // refused too. The HTML page is 6 + 9 + 7 = 22 bytes, hence the count in its message.
  const Case cases[] = {
      {"the key's, of the offered version", Reply::text(good, "text/plain"), "3.5.11", ""},
      {"another key's", Reply::text(signedAs(stranger.value.privatePem, "3.5.11", digest), "text/plain"), "3.5.11",
       refused + "서명 불일치"},
      {"of another file", Reply::text(signedAs(pair.value.privatePem, "3.5.11", sha256Hex(binary + "x")), "text/plain"),
       "3.5.11", refused + "서명된 SHA-256이 받은 파일과 다릅니다: 서명=" + sha256Hex(binary + "x") + ", 파일=" + digest},
      {"of another version than offered", Reply::text(signedAs(pair.value.privatePem, "3.6.0", digest), "text/plain"),
       "3.5.11", refused + "서명된 버전(3.6.0)이 제공된 버전(3.5.11)과 다릅니다"},
      {"an older signed build offered", Reply::text(signedAs(pair.value.privatePem, "3.5.9", digest), "text/plain"),
       "3.5.9", refused + "서명된 버전(3.5.9)이 현재 버전(3.5.10)보다 새롭지 않습니다"},
      {"the running version again", Reply::text(signedAs(pair.value.privatePem, "3.5.10", digest), "text/plain"),
       "3.5.10", refused + "서명된 버전(3.5.10)이 현재 버전(3.5.10)보다 새롭지 않습니다"},
      {"no offered version known", Reply::text(good, "text/plain"), "",
       refused + "서명된 버전(3.5.11)이 제공된 버전()과 다릅니다"},
      {"the earlier form, base64", Reply::text(base64::encode(bare) + "\n", "text/plain"), "3.5.11", oldForm},
      {"the earlier form, raw", Reply::bytes(bare), "3.5.11", oldForm},
      {"missing", std::nullopt, "3.5.11", refused + "서명 파일을 받을 수 없습니다: HTTP 404"},
      {"server error", Reply::empty(500), "3.5.11", refused + "서명 파일을 받을 수 없습니다: HTTP 500"},
      {"an HTML page", Reply::text("<html>not found</html>", "text/html"), "3.5.11",
       refused + "서명 파일 형식 오류 (22 bytes)"},
      {"too long", Reply::text(std::string(5000, 'A'), "text/plain"), "3.5.11",
       refused + "서명 파일이 너무 큽니다 (1024 bytes 초과)"},
  };
  // Setting a public key is what makes the update demand a signature file; the other steps stay as
  // the fixture made them.
  steps_.publicKey = pair.value.publicKeyBase64;
  steps_.runningVersion = "3.5.10";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps an earlier signature file from answering in the "missing"
    // case.
    FakeServer server;
    server.on("/launcher.exe", Reply::bytes(binary));
    if (c.sig) server.on("/launcher.exe.sig", *c.sig);
    starts_ = 0;
    // The accepted case leaves its staged file behind; removing it ties the checks below to the
    // current round.
    fs::remove(staged());
    steps_.offeredVersion = c.offered;
    const Error err = prepareSelfUpdate(server.url("/launcher.exe"), digest, {}, steps_);
    if (c.message.empty()) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(readFile(staged()), binary);
      EXPECT_EQ(starts_, 1);
      continue;
    }
    EXPECT_EQ(err.message(), c.message);
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_FALSE(fs::exists(dir_ / platform::UpdateScriptName));
    EXPECT_EQ(starts_, 0);
    EXPECT_EQ(readFile(dir_ / "Quorvane.exe"), "current launcher");
  }
  const std::string log = logText();
  EXPECT_NE(log.find("[INFO]  [업데이터] 서명 검증 완료"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] [업데이터] 서명 검증 실패: 서명 불일치"), std::string::npos);
}

// The launcher closing while the signature file downloads (its server slow to
// answer) ends the update as cancelled at once, not when the server gives up:
// no staged file, no script.
TEST_F(SelfUpdateTest, StopWhileTheSignatureDownloadsLeavesNothing) {
  const auto pair = signing::generateKeyPair();
  ASSERT_TRUE(pair.ok());
  const std::string binary = std::string(64 * 1024, 'S') + "signed";
  std::stop_source closing;
  server_.on("/launcher.exe", Reply::bytes(binary));
  // The stop is requested when the signature request arrives, so the binary has already been asked
  // for and the update is caught waiting for an answer that does not come.
  server_.on("/launcher.exe.sig", fakes::Handler([&](const fakes::RecordedRequest&) {
               closing.request_stop();
               return Reply::neverAnswer();
             }));
  steps_.publicKey = pair.value.publicKeyBase64;
  steps_.runningVersion = "3.5.10";
  steps_.offeredVersion = "3.5.11";
  steps_.stop = closing.get_token();
  steps_.silence = std::chrono::seconds(600);  // the stop, not the time-out, must end it
  const Error err = prepareSelfUpdate(server_.url("/launcher.exe"), sha256Hex(binary), {}, steps_);
  EXPECT_EQ(err.message(), "context canceled");
  // One request for the binary and one for its signature: the update did get as far as the second
  // download.
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(starts_, 0);
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_FALSE(fs::exists(dir_ / platform::UpdateScriptName));
  EXPECT_EQ(readFile(dir_ / "Quorvane.exe"), "current launcher");
}

// An update larger than the cap is refused before it fills the disk, whether
// its length is announced or only found out while it arrives; nothing is
// left behind and no script starts. At the cap it is still taken.
TEST_F(SelfUpdateTest, OversizedUpdateIsRefused) {
  // The cap is 65536 bytes and the oversized body is one byte longer, so the two bodies test the
  // limit exactly, the cap itself included.
  steps_.maxSize = 64 * 1024;
  const std::string atCap(64 * 1024, 'c');
  const std::string over = atCap + "!";
  const std::string message = "다운로드 중 오류: 업데이트 파일이 너무 큽니다 (최대 65536 bytes)";
  struct Case {
    const char* name;
    std::string body;
    bool announced;
    bool ok;
  };
  const Case cases[] = {
      {"announced over the cap", over, true, false},
      {"found over the cap while arriving", over, false, false},
      {"at the cap", atCap, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.on("/launcher.exe", Reply::bytes(c.body, c.announced));
    starts_ = 0;
    fs::remove(staged());
    std::int64_t mostWritten = 0;
    const auto progress = [&](std::int64_t done, std::int64_t, const std::string&) { mostWritten = done; };
    // The digest passed is that of the body actually sent, so an oversized update can be refused
    // for its size alone.
    const Error err = prepareSelfUpdate(server.url("/launcher.exe"), sha256Hex(c.body), progress, steps_);
    if (c.ok) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(starts_, 1);
      continue;
    }
    EXPECT_EQ(err.message(), message);
    // Announced: not a byte taken; else never more than the cap.
    if (c.announced) {
      // An announced length of 65537 is enough to refuse, so progress never reports a byte.
      EXPECT_EQ(mostWritten, 0);
    }
    // Without an announced length the excess shows up during the transfer, and it must be noticed
    // before the additional byte is counted as written.
    EXPECT_LE(mostWritten, steps_.maxSize);
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_EQ(starts_, 0);
  }
}

// Without a key the update needs no signature and never asks for one.
TEST_F(SelfUpdateTest, UnsignedUpdatesWithoutAKey) {
  const std::string binary = "an unsigned launcher";
  const std::string url = serve(Reply::bytes(binary));
  ASSERT_FALSE(prepareSelfUpdate(url, sha256Hex(binary), {}, steps_));
  // A request for the signature file would have made this two.
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(starts_, 1);
}

TEST_F(SelfUpdateTest, UnreachableServerIsAConnectionFailure) {
  // A port that was free a moment ago: nothing listens there.
  const int port = qv::testing::freePort();
  const Error err =
      prepareSelfUpdate("http://127.0.0.1:" + std::to_string(port) + "/x.exe", sha256Hex("x"), {}, steps_);
  ASSERT_TRUE(err);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test; the rest of the message comes from the failed connection.
  EXPECT_EQ(err.message().rfind("다운로드 연결 실패: ", 0), 0u) << err.message();
  EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(SelfUpdateTest, StepFailuresCarryTheirCause) {
  const std::string binary = "new launcher";
  const std::string url = serve(Reply::bytes(binary));

  // The steps are made to fail in the order they run, each after the ones before it have been put
  // right, so every message is reached in turn.
  steps_.exePath = []() -> Result<fs::path> { return {{}, Error("no proc")}; };
  EXPECT_EQ(prepareSelfUpdate(url, sha256Hex(binary), {}, steps_).message(), "exe 경로 조회 실패: no proc");

  // The staged file is created beside the executable, so a folder that does not exist makes its
  // creation fail.
  steps_.exePath = [this]() -> Result<fs::path> { return {dir_ / "absent-folder/Quorvane.exe", {}}; };
  const Error create = prepareSelfUpdate(url, sha256Hex(binary), {}, steps_);
  EXPECT_EQ(create.message().rfind("임시 파일 생성 실패: ", 0), 0u) << create.message();

  steps_.exePath = [this]() -> Result<fs::path> { return {dir_ / "Quorvane.exe", {}}; };
  writeError_ = Error("disk full");
  EXPECT_EQ(prepareSelfUpdate(url, sha256Hex(binary), {}, steps_).message(), "배치 스크립트 생성 실패: disk full");
  EXPECT_EQ(readFile(staged()), binary);  // verified, kept for the next attempt
  EXPECT_EQ(starts_, 0);

  // Writing must succeed again, or the failing start would not be reached.
  writeError_ = Error();
  startError_ = Error("exec /bin/sh: denied");
  EXPECT_EQ(prepareSelfUpdate(url, sha256Hex(binary), {}, steps_).message(),
            "배치 실행 실패: exec /bin/sh: denied");
}

// ---- the real thing: a copy of this program replaces itself ----

// Runs only inside the stand-in process started by the test below.
TEST(SelfUpdateStandIn, AppliesUpdateAndEnds) {
  const char* url = std::getenv("QV_STANDIN_URL");
  const char* hash = std::getenv("QV_STANDIN_HASH");
  // In a normal test run the variables are not set and the test is skipped; going on would make
  // the test program try to update itself.
  if (!url || !hash) GTEST_SKIP() << "only inside the stand-in process";
  // On success this ends the process with status 0, so the lines after it run only when the update
  // failed.
  const Error err = ApplySelfUpdate(url, hash);
  std::cerr << "ApplySelfUpdate returned: " << err.message() << "\n";
  // Returning would let the test pass and the program exit with 0, which the parent takes for a
  // successful update. Status 3 tells the two apart.
  std::_Exit(3);
}

TEST(SelfUpdateEndToEnd, RunningStandInIsReplacedAndTheNewOneStarts) {
  TempDir dir;
  const fs::path exe = dir / "Quorvane.exe";
  fs::copy_file("/proc/self/exe", exe);
  fs::permissions(exe, fs::perms::owner_all);
  const std::string newLauncher = "#!/bin/sh\necho new > '" + (dir / "new-started").string() + "'\n";
  FakeServer server;
  server.on("/Quorvane.exe", Reply::bytes(newLauncher));

  // These strings must stay alive until the spawn call, because argv and envp hold pointers into
  // them.
  const std::string urlEnv = "QV_STANDIN_URL=" + server.url("/Quorvane.exe");
  const std::string hashEnv = "QV_STANDIN_HASH=" + sha256Hex(newLauncher);
  const std::string exeArg = exe.string();
  const char* argv[] = {exeArg.c_str(), "--gtest_filter=SelfUpdateStandIn.*", nullptr};
  const char* envp[] = {urlEnv.c_str(), hashEnv.c_str(), "PATH=/usr/bin:/bin", nullptr};
  const std::string output = (dir / "stand-in.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: descriptor 1 is opened on the file first and then copied to 2, so both
  // streams end up in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, const_cast<char* const*>(argv),
                                  const_cast<char* const*>(envp));
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so 0 means that the child was started.
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << readFile(output);
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(output);
  EXPECT_NE(readFile(output).find("[업데이터] 배치 실행 완료, 런처 종료 중..."), std::string::npos);

  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "new-started") && !fs::exists(dir / "_update.sh"); }, kScriptWait));
  EXPECT_EQ(readFile(exe), newLauncher);
  EXPECT_FALSE(fs::exists(dir / "Quorvane_new.exe"));
  EXPECT_FALSE(fs::exists(dir / "Logs/_update_error.txt"));
}

}  // namespace
}  // namespace qv::launcher
