#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/game_path.hpp"

extern char** environ;

namespace qv::platform {
namespace {

std::string errnoText(int err) { return std::system_category().message(err); }

Error execError(const std::filesystem::path& program, int err) {
  return Error("exec " + program.string() + ": " + errnoText(err));
}

// Closes every descriptor from `from` up, except `keep`. Runs between fork
// and exec, so only system calls.
void closeFrom(int from, int keep) {
  auto closeRange = [](unsigned lo, unsigned hi) {
    if (lo > hi) return;
    if (::syscall(SYS_close_range, lo, hi, 0) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);  // plain syscall under glibc
    if (max < 0 || max > 65536) max = 65536;
    for (long fd = lo; fd <= static_cast<long>(hi) && fd < max; ++fd) ::close(static_cast<int>(fd));
  };
  if (keep >= from) {
    closeRange(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1));
    closeRange(static_cast<unsigned>(keep + 1), ~0U);
  } else {
    closeRange(static_cast<unsigned>(from), ~0U);
  }
}

// What the child was doing when it failed, sent with errno.
enum ChildStage : int { kStageSetup = 0, kStageChdir = 1, kStageExec = 2 };

// Writes the stage and errno to the status pipe and ends the child.
[[noreturn]] void childFail(int statusFd, ChildStage stage) {
  int report[2] = {stage, errno};
  ssize_t unused = ::write(statusFd, report, sizeof report);
  (void)unused;
  ::_exit(127);
}

bool readWhole(int fd, void* buf, size_t len, size_t& got) {
  got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, static_cast<char*>(buf) + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::filesystem::path findOnPath(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

Error startDetached(const StartRequest& request) {
  // Everything the child needs is built before fork: after it only system
  // calls are safe in a program with threads.
  // The child changes folder before exec, so a relative program path is
  // made absolute against ours first.
  std::error_code ec;
  std::filesystem::path program = request.program;
  if (program.is_relative()) {
    std::filesystem::path absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = absolute;
  }
  std::vector<std::string> argvText;
  if (isWindowsProgram(program)) {
    std::filesystem::path wine = findOnPath("wine");
    if (wine.empty()) {
      return Error("Windows 프로그램을 실행할 wine을 PATH에서 찾을 수 없습니다: " + request.program.string());
    }
    argvText.push_back(wine.string());
  }
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string execPath = argvText.front();
  const std::string workDir = request.workDir.string();

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return Error("/dev/null 열기 실패: " + errnoText(errno));
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(devNull);
    return Error("pipe 실패: " + errnoText(err));
  }

  // Fork twice: the middle process ends at once and is reaped here, so the
  // program is adopted by init and never becomes our zombie.
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(devNull);
    ::close(status[0]);
    ::close(status[1]);
    return execError(program, err);
  }
  if (middle == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) childFail(status[1], kStageSetup);
    if (child > 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0 || ::dup2(devNull, 2) < 0) childFail(status[1], kStageSetup);
    closeFrom(3, status[1]);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) childFail(status[1], kStageChdir);
    ::execve(execPath.c_str(), argv.data(), environ);
    childFail(status[1], kStageExec);
  }
  ::close(status[1]);
  ::close(devNull);
  int wstatus = 0;
  while (::waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) {
  }
  int report[2] = {};
  size_t got = 0;
  readWhole(status[0], report, sizeof report, got);
  ::close(status[0]);
  if (got == 0) return {};  // the status pipe closed on exec
  if (got != sizeof report) return execError(execPath, EIO);
  if (report[0] == kStageChdir) return Error("chdir " + workDir + ": " + errnoText(report[1]));
  return execError(execPath, report[1]);
}

Result<std::string> runCapture(const std::string& program, const std::vector<std::string>& args) {
  std::filesystem::path exe = findOnPath(program);
  if (exe.empty()) return {{}, Error("exec: \"" + program + "\": PATH에서 찾을 수 없습니다")};
  std::vector<std::string> argvText{exe.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {{}, Error("pipe 실패: " + errnoText(errno))};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {{}, execError(exe, rc)};
  }
  std::string output;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return {{}, Error("waitpid 실패: " + errnoText(errno))};
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return {std::move(output), {}};
  if (WIFSIGNALED(wstatus)) return {std::move(output), Error("signal: " + std::to_string(WTERMSIG(wstatus)))};
  return {std::move(output), Error("exit status " + std::to_string(WEXITSTATUS(wstatus)))};
}

std::string pathArgumentFor(const std::filesystem::path& program, const std::filesystem::path& path) {
  if (!isWindowsProgram(program)) return path.string();
  std::filesystem::path absolute = path;
  std::error_code ec;
  if (!absolute.is_absolute()) absolute = std::filesystem::absolute(path, ec);
  if (auto r = runCapture("winepath", {"-w", absolute.string()}); r.ok()) {
    std::string text = r.value;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) return text;
  }
  // Wine's default Z: drive is the root of the Unix tree.
  std::string text = "Z:" + absolute.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::vector<ProcessImage> listProcesses() {
  std::vector<ProcessImage> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessImage p;
    p.pid = std::strtol(name.c_str(), nullptr, 10);
    // State is the field after the parenthesised name; zombies are not live.
    std::string stat;
    if (!std::getline(std::ifstream(it->path() / "stat"), stat)) continue;
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X') continue;
    std::getline(std::ifstream(it->path() / "comm"), p.comm);
    std::string cmdline;
    std::getline(std::ifstream(it->path() / "cmdline", std::ios::binary), cmdline, '\0');
    size_t slash = cmdline.find_last_of("/\\");
    p.argv0 = slash == std::string::npos ? cmdline : cmdline.substr(slash + 1);
    out.push_back(std::move(p));
  }
  return out;
}

bool imageMatches(const ProcessImage& process, std::string_view image) {
  if (image.empty()) return false;
  if (namesEqualIgnoringCase(process.argv0, image) || namesEqualIgnoringCase(process.comm, image)) return true;
  constexpr size_t kCommMax = 15;
  return process.comm.size() == kCommMax && image.size() > kCommMax &&
         namesEqualIgnoringCase(process.comm, image.substr(0, kCommMax));
}

bool isImageRunning(std::string_view image) {
  const long self = static_cast<long>(::getpid());
  for (const auto& p : listProcesses()) {
    if (p.pid != self && imageMatches(p, image)) return true;
  }
  return false;
}

int killAllByImage(std::string_view image) {
  const long self = static_cast<long>(::getpid());
  int count = 0;
  for (const auto& p : listProcesses()) {
    if (p.pid != self && imageMatches(p, image) && ::kill(static_cast<pid_t>(p.pid), SIGKILL) == 0) ++count;
  }
  return count;
}

bool hasEnded(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace qv::platform
