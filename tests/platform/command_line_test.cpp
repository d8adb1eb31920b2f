#include "platform/windows_text/command_line.hpp"

#include <gtest/gtest.h>

using namespace qv::platform::windows;

namespace {

TEST(WindowsCommandLine, QuotesArgumentsTheWayTheRuntimeReadsThemBack) {
  struct Case {
    const char* arg;
    const char* expected;
  } cases[] = {
      {"--version=Classic", "--version=Classic"},
      {"--path=C:\\Games\\WoW\\_classic_", "--path=C:\\Games\\WoW\\_classic_"},
      {"--path=C:\\Program Files\\WoW\\_classic_", "\"--path=C:\\Program Files\\WoW\\_classic_\""},
      {"tab\there", "\"tab\there\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"},
      // Trailing backslashes before the closing quote are doubled; elsewhere left alone.
      {"C:\\My Games\\", "\"C:\\My Games\\\\\""},
      {"C:\\NoBlank\\", "C:\\NoBlank\\"},
      {"게임 폴더", "\"게임 폴더\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.arg), c.expected) << c.arg;
}

TEST(WindowsCommandLine, JoinsProgramAndArguments) {
  EXPECT_EQ(commandLine("C:\\Program Files\\WoW\\Proxy\\Launcher\\Arctium WoW Launcher.exe",
                        {"--path=C:\\Program Files\\WoW\\_classic_", "--version=Classic"}),
            "\"C:\\Program Files\\WoW\\Proxy\\Launcher\\Arctium WoW Launcher.exe\" "
            "\"--path=C:\\Program Files\\WoW\\_classic_\" --version=Classic");
  EXPECT_EQ(commandLine("tasklist", tasklistArguments("HermesProxy.exe")),
            "tasklist /FI \"IMAGENAME eq HermesProxy.exe\"");
  EXPECT_EQ(commandLine("taskkill", taskkillArguments("HermesProxy.exe")), "taskkill /F /IM HermesProxy.exe");
}

TEST(WindowsCommandLine, NoWindowFlagOnlyWhenAsked) {
  EXPECT_EQ(creationFlags(true), 0x08000000u);
  EXPECT_EQ(creationFlags(false), 0u);
}

TEST(WindowsCommandLine, TasklistOutputMatchIgnoresCase) {
  const char* found =
      "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
      "========================= ======== ================ =========== ============\r\n"
      "WowClassic.exe                6120 Console                    1  1,204,332 K\r\n";
  const char* none = "INFO: No tasks are running which match the specified criteria.\r\n";
  EXPECT_TRUE(tasklistShowsImage(found, "WOWCLASSIC.EXE"));
  EXPECT_TRUE(tasklistShowsImage(found, "wowclassic.exe"));
  EXPECT_FALSE(tasklistShowsImage(found, "WoW.exe"));
  EXPECT_FALSE(tasklistShowsImage(none, "WoW.exe"));
}

}  // namespace
