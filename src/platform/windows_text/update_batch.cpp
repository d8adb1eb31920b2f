#include "platform/windows_text/update_batch.hpp"

#include "core/format.hpp"

namespace qv::platform {
namespace {

// Names the command line refers to; the script reads its arguments only.
constexpr const char* kScriptVar = "QV_UPDATE_SCRIPT";
constexpr const char* kStagedVar = "QV_UPDATE_NEW";
constexpr const char* kExeVar = "QV_UPDATE_EXE";
constexpr const char* kDirVar = "QV_UPDATE_DIR";

// UTF-16 units of a UTF-8 text: one per sequence, two past U+FFFF.
std::size_t utf16Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// A path that fits between double quotes as one argument, taken literally.
bool quotable(const std::string& path) {
  if (path.empty()) return false;
  for (unsigned char c : path) {
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// A block in parentheses is expanded whole when read, so no counter is read
// inside one. Whether the move happened is read from the disk (the new file
// is gone), not from the errorlevel, which "move" does not set alike in every
// cmd. The redirection follows the text with no blank between, so the logged
// line has no trailing one. With LF line ends cmd can miss a label that lies
// across one of its 512-byte reads, so the whole script stays within one.
std::string updateBatchScript(long pid) {
  static constexpr const char* kFormat =
      "@echo off\n"
      "set /a waits=0\n"
      ":wait\n"
      "tasklist /fi \"PID eq %d\" 2>nul | find \"%d\" >nul\n"
      "if errorlevel 1 goto move\n"
      "if %%waits%% geq 60 goto move\n"
      "set /a waits+=1\n"
      "timeout /t 1 /nobreak >nul\n"
      "goto wait\n"
      ":move\n"
      "set /a tries=1\n"
      ":retry\n"
      "move /y \"%%~1\" \"%%~2\"\n"
      "if not exist \"%%~1\" goto start\n"
      "if %%tries%% lss 5 (\n"
      "    set /a tries+=1\n"
      "    timeout /t 1 /nobreak >nul\n"
      "    goto retry\n"
      ")\n"
      "echo move failed>> \"%%~3\\Logs\\_update_error.txt\"\n"
      ":start\n"
      "if exist \"%%~2\" (start \"\" \"%%~2\") else if exist \"%%~1\" start \"\" \"%%~1\"\n"
      "del \"%%~f0\"\n";
  return qv::format(kFormat, pid, pid);
}

Result<UpdateBatchStart> updateBatchStart(const std::string& cmdExe, const std::string& script,
                                          const std::string& stagedExe, const std::string& exe,
                                          const std::string& exeDir) {
  const std::pair<const char*, const std::string*> args[] = {
      {kScriptVar, &script}, {kStagedVar, &stagedExe}, {kExeVar, &exe}, {kDirVar, &exeDir}};
  if (!quotable(cmdExe)) return {{}, Error("cmd path cannot be quoted: " + cmdExe)};
  UpdateBatchStart out;
  // /d: no AutoRun commands; /e:on: the script's "set /a" and "%~1";
  // /v:off: "!" stays a letter; /s /c: only the outermost quotes go.
  out.commandLine = "\"" + cmdExe + "\" /d /e:on /v:off /s /c \"";
  std::string expanded = out.commandLine;
  for (const auto& [name, value] : args) {
    if (!quotable(*value)) return {{}, Error("path cannot be quoted for cmd: " + *value)};
    const char* sep = name == kScriptVar ? "" : " ";
    out.commandLine += std::string(sep) + "\"%" + name + "%\"";
    expanded += std::string(sep) + "\"" + *value + "\"";
    out.environment.emplace_back(name, *value);
  }
  out.commandLine += "\"";
  expanded += "\"";
  if (utf16Length(expanded) > CmdLineLimit) return {{}, Error("paths too long for cmd's command line")};
  return {std::move(out), {}};
}

}  // namespace qv::platform
