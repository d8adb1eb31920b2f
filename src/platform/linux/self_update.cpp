#include "platform/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/format.hpp"
#include "platform/process.hpp"

namespace qv::platform {

const char* const UpdateScriptName = "_update.sh";

namespace {

// A path as one sh word: single quotes, with each "'" written as '\''.
std::string shQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// The same steps as the Windows batch script. The wait reads the process
// state so a launcher that has ended but not yet been reaped counts as gone.
std::string scriptText(const UpdateScript& u) {
  const std::string pid = std::to_string(u.pid);
  const std::string staged = shQuote(u.staged.string());
  const std::string exe = shQuote(u.exe.string());
  const std::string errorLog = shQuote((u.exeDir / "Logs" / "_update_error.txt").string());
  std::string s;
  s += "#!/bin/sh\n";
  s += "while :; do\n";
  s += "    state=$(sed -n 's/^.*) \\(.\\).*$/\\1/p' /proc/" + pid + "/stat 2>/dev/null)\n";
  s += "    if [ -z \"$state\" ] || [ \"$state\" = Z ]; then break; fi\n";
  s += "    sleep 1\n";
  s += "done\n";
  s += "chmod +x " + staged + " 2>/dev/null\n";
  s += "if mv -f " + staged + " " + exe + "; then\n";
  s += "    " + exe + " </dev/null >/dev/null 2>&1 &\n";
  s += "else\n";
  s += "    echo move failed >> " + errorLog + "\n";
  s += "fi\n";
  s += "rm -f " + shQuote(u.script.string()) + "\n";
  return s;
}

Error sysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

}  // namespace

Error WriteUpdateScript(const UpdateScript& u) {
  const std::string text = scriptText(u);
  // A fresh file each time, so the mode of an older script does not carry
  // over, and never one reached through a link: the script runs code. unlink
  // takes a link itself away; O_EXCL then fails on anything put back since.
  if (::unlink(u.script.c_str()) != 0 && errno != ENOENT) return sysError("remove " + u.script.string(), errno);
  const int fd = ::open(u.script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open " + u.script.string(), errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return sysError("write " + u.script.string(), err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return sysError("close " + u.script.string(), errno);
  return {};
}

Error StartUpdateScript(const UpdateScript& u) {
  StartRequest req;
  req.program = "/bin/sh";
  req.args = {u.script.string()};
  req.workDir = u.exeDir;
  return startDetached(req);
}

void endProcess(int code) { ::_exit(code); }

}  // namespace qv::platform
