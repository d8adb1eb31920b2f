#include "platform/windows_text/update_batch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using qv::platform::updateBatchScript;
using qv::platform::updateBatchStart;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  return out;
}

TEST(UpdateBatchScript, StepsWithThePathsAsArguments) {
  EXPECT_EQ(updateBatchScript(4242),
            "@echo off\n"
            "set /a waits=0\n"
            ":wait\n"
            "tasklist /fi \"PID eq 4242\" 2>nul | find \"4242\" >nul\n"
            "if errorlevel 1 goto move\n"
            "if %waits% geq 60 goto move\n"
            "set /a waits+=1\n"
            "timeout /t 1 /nobreak >nul\n"
            "goto wait\n"
            ":move\n"
            "set /a tries=1\n"
            ":retry\n"
            "move /y \"%~1\" \"%~2\"\n"
            "if not exist \"%~1\" goto start\n"
            "if %tries% lss 5 (\n"
            "    set /a tries+=1\n"
            "    timeout /t 1 /nobreak >nul\n"
            "    goto retry\n"
            ")\n"
            "echo move failed>> \"%~3\\Logs\\_update_error.txt\"\n"
            ":start\n"
            "if exist \"%~2\" (start \"\" \"%~2\") else if exist \"%~1\" start \"\" \"%~1\"\n"
            "del \"%~f0\"\n");
}

// cmd reads the file in the console's code page and, with LF line ends, can
// lose a label that straddles one of its 512-byte reads: ASCII only, one read.
TEST(UpdateBatchScript, AsciiWithLfOnlyAndWithinOneReadForAnyProcessId) {
  for (long pid : {1L, 4242L, 2147483647L}) {
    const std::string text = updateBatchScript(pid);
    EXPECT_LT(text.size(), 512u) << pid;
    for (unsigned char c : text) {
      ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << pid << ": byte " << int(c);
    }
    ASSERT_EQ(text.back(), '\n');
    const auto rows = splitLines(text);
    const std::string id = std::to_string(pid);
    EXPECT_EQ(rows[3], "tasklist /fi \"PID eq " + id + "\" 2>nul | find \"" + id + "\" >nul");
    EXPECT_EQ(rows.back(), "del \"%~f0\"");
  }
}

// What cmd does with its line after "/s /c", as documented: the outermost
// quotes go, each %NAME% of a set variable is replaced once (what it brings
// in is not looked at again), and the rest splits into arguments at blanks
// outside quotes. Gives the arguments as %~n reads them (quotes taken off),
// or an empty list when a character would act outside quotes.
std::vector<std::string> cmdArguments(const std::string& line, const std::map<std::string, std::string>& env) {
  const std::string marker = " /s /c ";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return {};
  std::string rest = line.substr(at + marker.size());
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return {};
  rest = rest.substr(1, rest.size() - 2);

  std::string expanded;
  for (std::size_t i = 0; i < rest.size();) {
    const std::size_t end = rest[i] == '%' ? rest.find('%', i + 1) : std::string::npos;
    if (end != std::string::npos) {
      auto var = env.find(rest.substr(i + 1, end - i - 1));
      if (var != env.end()) {
        expanded += var->second;
        i = end + 1;
        continue;
      }
    }
    expanded += rest[i++];
  }

  std::vector<std::string> args;
  bool quoted = false;
  std::string cur;
  bool inArg = false;
  for (char c : expanded) {
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if (c == ' ' && !quoted) {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      if (!quoted && std::string("&|<>^()!%").find(c) != std::string::npos) return {};
      cur += c;
      inArg = true;
    }
  }
  if (quoted) return {};
  if (inArg) args.push_back(cur);
  return args;
}

TEST(UpdateBatchStart, PathsReachTheScriptWhateverTheyHold) {
  const std::string cmd = "C:\\Windows\\system32\\cmd.exe";
  const std::string plain = "C:\\Games\\WoW";
  auto simple = updateBatchStart(cmd, plain + "\\_update.bat", plain + "\\Quorvane_new.exe", plain + "\\Quorvane.exe",
                                 plain);
  ASSERT_TRUE(simple.ok()) << simple.err.message();
  const std::string expectedLine =
      "\"C:\\Windows\\system32\\cmd.exe\" /d /e:on /v:off /s /c "
      "\"\"%QV_UPDATE_SCRIPT%\" \"%QV_UPDATE_NEW%\" \"%QV_UPDATE_EXE%\" \"%QV_UPDATE_DIR%\"\"";
  EXPECT_EQ(simple.value.commandLine, expectedLine);

  const char* folders[] = {
      "C:\\Games\\WoW",
      "D:\\게임\\애쉬베일 런처",
      "C:\\100% sure ^caret & co! (x86)",
      "C:\\%PATH%\\%QV_UPDATE_EXE%\\%~1\\%%\\x%",
      "E:\\a,b;c=d\\!x!\\^^",
      "\\\\server\\share\\리치 왕",
      "C:\\",
  };
  for (const std::string folder : folders) {
    const std::string sep = folder.back() == '\\' ? "" : "\\";
    const std::vector<std::string> paths = {folder + sep + "_update.bat", folder + sep + "Quorvane_new.exe",
                                            folder + sep + "Quorvane.exe", folder};
    auto start = updateBatchStart(cmd, paths[0], paths[1], paths[2], paths[3]);
    ASSERT_TRUE(start.ok()) << folder << ": " << start.err.message();
    // No path text on the line itself: only what the variables carry.
    EXPECT_EQ(start.value.commandLine, expectedLine) << folder;
    const std::map<std::string, std::string> env(start.value.environment.begin(), start.value.environment.end());
    EXPECT_EQ(env.size(), 4u);
    EXPECT_EQ(cmdArguments(start.value.commandLine, env), paths) << folder;
  }
}

TEST(UpdateBatchStart, RefusesWhatCannotStandBetweenQuotes) {
  const std::string ok = "C:\\Games\\WoW";
  const std::string longFolder = "C:\\" + std::string(2100, 'a');
  const std::string longKorean = "C:\\" + [] {
    std::string s;
    for (int i = 0; i < 1100; ++i) s += "가";  // 3 bytes in UTF-8, one unit in UTF-16
    return s;
  }();
  struct Case {
    std::string cmd, script, staged, exe, dir;
    bool accepted;
  } cases[] = {
      {"cmd.exe", ok + "\\_update.bat", ok + "\\n.exe", ok + "\\q.exe", ok, true},
      {"cmd.exe", ok + "\\_update.bat", ok + "\\say \"hi\".exe", ok + "\\q.exe", ok, false},
      {"cmd.exe", ok + "\\_update.bat", ok + "\\n.exe", ok + "\\line\nbreak.exe", ok, false},
      {"cmd.exe", ok + "\\_update.bat", ok + "\\n.exe", ok + "\\q.exe", "", false},
      {"\"cmd.exe", ok + "\\_update.bat", ok + "\\n.exe", ok + "\\q.exe", ok, false},
      // cmd's line holds 8191 units once expanded: four paths of ~2100 do
      // not fit, ~1100 Korean letters each (3300 bytes) do.
      {"cmd.exe", longFolder + "\\_update.bat", longFolder + "\\n.exe", longFolder + "\\q.exe", longFolder, false},
      {"cmd.exe", longKorean + "\\_update.bat", longKorean + "\\n.exe", longKorean + "\\q.exe", longKorean, true},
  };
  for (const auto& c : cases) {
    auto start = updateBatchStart(c.cmd, c.script, c.staged, c.exe, c.dir);
    EXPECT_EQ(start.ok(), c.accepted) << c.staged << " | " << c.exe << " | " << c.dir.size();
  }
}

}  // namespace
