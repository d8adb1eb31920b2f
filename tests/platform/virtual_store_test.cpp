// Where Windows keeps its per-user copy of a file in a protected folder.
#include <gtest/gtest.h>

#include "platform/windows_text/virtual_store.hpp"

namespace {

TEST(VirtualStorePath, DriveLetterPathsMoveBelowLocalAppData) {
  const struct {
    const char* local;
    const char* file;
    const char* copy;
  } cases[] = {
      {"C:\\Users\\김\\AppData\\Local", "C:\\Program Files (x86)\\WoW\\WTF\\Config.wtf",
       "C:\\Users\\김\\AppData\\Local\\VirtualStore\\Program Files (x86)\\WoW\\WTF\\Config.wtf"},
      // Another drive loses its letter the same way; "/" reads as "\".
      {"C:/Users/kim/AppData/Local/", "d:/Games/WoW/WTF/Config.wtf",
       "C:\\Users\\kim\\AppData\\Local\\VirtualStore\\Games\\WoW\\WTF\\Config.wtf"},
      {"C:\\L", "\\\\?\\C:\\Program Files\\WoW\\_classic_\\WTF\\Config.wtf",
       "C:\\L\\VirtualStore\\Program Files\\WoW\\_classic_\\WTF\\Config.wtf"},
      // Network shares and paths without a drive have no copy.
      {"C:\\L", "\\\\server\\share\\WoW\\WTF\\Config.wtf", ""},
      {"C:\\L", "\\\\?\\UNC\\server\\share\\WTF\\Config.wtf", ""},
      {"C:\\L", "WTF\\Config.wtf", ""},
      {"C:\\L", "C:Config.wtf", ""},
      {"", "C:\\Program Files\\WoW\\WTF\\Config.wtf", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::platform::windows::virtualStorePath(c.local, c.file), c.copy) << c.file;
  }
}

}  // namespace
