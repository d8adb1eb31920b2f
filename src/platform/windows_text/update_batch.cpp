#include "platform/windows_text/update_batch.hpp"

#include "core/format.hpp"

namespace qv::platform {
namespace {

// Batch files expand "%name%" even inside quotes; "%%" is a literal "%".
std::string batchPath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

}  // namespace

std::string updateBatchScript(long pid, const std::string& stagedExe, const std::string& exe,
                              const std::string& exeDir) {
  static constexpr const char* kFormat =
      "@echo off\n"
      ":wait\n"
      "tasklist /fi \"PID eq %d\" 2>nul | find \"%d\" >nul\n"
      "if not errorlevel 1 (\n"
      "    timeout /t 1 /nobreak >nul\n"
      "    goto wait\n"
      ")\n"
      "move /y \"%s\" \"%s\"\n"
      "if errorlevel 1 (\n"
      "    echo move failed >> \"%s\\Logs\\_update_error.txt\"\n"
      ") else (\n"
      "    start \"\" \"%s\"\n"
      ")\n"
      "del \"%%~f0\"\n";
  return qv::format(kFormat, pid, pid, batchPath(stagedExe), batchPath(exe), batchPath(exeDir), batchPath(exe));
}

}  // namespace qv::platform
