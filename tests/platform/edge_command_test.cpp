#include "platform/windows_text/edge_command.hpp"

#include <gtest/gtest.h>

#include "platform/windows_text/command_line.hpp"

using namespace qv::platform::windows;

namespace {

TEST(EdgeCommand, CommandLineForAProfileUnderAUserNameWithABlank) {
  const std::string url = "http://127.0.0.1:50123/?key=Ab-_09xYz";
  const std::string profile = edgeProfileDir("C:\\Users\\홍 길동\\AppData\\Local");
  EXPECT_EQ(profile, "C:\\Users\\홍 길동\\AppData\\Local\\Quorvane\\EdgeProfile");
  const auto args = edgeArguments(url, profile);
  EXPECT_EQ(commandLine("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", args),
            "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
            "--app=http://127.0.0.1:50123/?key=Ab-_09xYz --window-size=1150,650 "
            "\"--user-data-dir=C:\\Users\\홍 길동\\AppData\\Local\\Quorvane\\EdgeProfile\" "
            "--no-first-run --no-default-browser-check --disable-background-mode "
            "--disable-features=msEdgeStartupBoost");
  // The key travels in the page's address and nowhere else.
  int withKey = 0;
  for (const auto& a : args) withKey += a.find("Ab-_09xYz") != std::string::npos;
  EXPECT_EQ(withKey, 1);
}

TEST(EdgeCommand, ProfileFolderJoinsWithOneSeparator) {
  EXPECT_EQ(edgeProfileDir("D:\\프로필\\"), "D:\\프로필\\Quorvane\\EdgeProfile");
  EXPECT_EQ(edgeProfileDir("D:\\프로필"), "D:\\프로필\\Quorvane\\EdgeProfile");
}

TEST(EdgeCommand, CandidatesInOrderWithoutUnknownPlaces) {
  struct Case {
    EdgeLocations where;
    std::vector<std::string> expected;
  } cases[] = {
      {{"C:\\Edge\\msedge.exe", "C:\\Users\\u\\Edge\\msedge.exe", "C:\\Program Files (x86)", "C:\\Program Files"},
       {"C:\\Edge\\msedge.exe", "C:\\Users\\u\\Edge\\msedge.exe",
        "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"}},
      // No App Paths entry, no 32-bit folder: only Program Files.
      {{"", "", "", "E:\\Programs\\"}, {"E:\\Programs\\Microsoft\\Edge\\Application\\msedge.exe"}},
      {{"", "C:\\사용자\\msedge.exe", "", ""}, {"C:\\사용자\\msedge.exe"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(edgeCandidates(c.where), c.expected);
}

TEST(EdgeCommand, AppPathValueLosesBlanksAndQuotes) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
       "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"},
      {"  \"C:\\Program Files\\Edge\\msedge.exe\"\t", "C:\\Program Files\\Edge\\msedge.exe"},
      // A lone quote is no pair: left as written, and the file check fails on it.
      {"\"C:\\Edge\\msedge.exe", "\"C:\\Edge\\msedge.exe"},
      {"\"\"", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(appPathValue(c.value), c.expected) << c.value;
}

}  // namespace
