// The folder dialog, answered by a thread of the test the way a user would:
// typing a folder and pressing OK, or cancelling; and the message box. Wine
// draws them only with a display, so this group runs under Xvfb.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/path_text.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/resource_ids.h"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using qv::pathFromUtf8;
using qv::utf8Of;

HWND findDialog() {
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        wchar_t cls[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        if (pid != ::GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !::IsWindowVisible(hwnd)) return TRUE;
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The first edit field inside the dialog (the file name box).
HWND findEdit(HWND dialog) {
  HWND found = nullptr;
  ::EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM param) -> BOOL {
        wchar_t cls[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        if (_wcsicmp(cls, L"Edit") != 0) return TRUE;
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Answers the dialog once it shows: types `folder` (when given) and presses
// OK, or cancels. Gives up after a while so a test cannot hang on it.
std::thread answerDialog(std::wstring folder, std::atomic<bool>& answered) {
  return std::thread([folder, &answered] {
    for (int i = 0; i < 600 && !answered; ++i, ::Sleep(50)) {
      HWND dialog = findDialog();
      if (!dialog) continue;
      if (folder.empty()) {
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      } else {
        HWND edit = findEdit(dialog);
        if (!edit) continue;
        ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      }
      answered = true;
    }
  });
}

TEST(WindowsDialog, TypedFolderComesBackAsUtf8) {
  qv::testing::TempDir dir;
  const fs::path folder = dir.path() / pathFromUtf8("월드 오브 게임");
  fs::create_directories(folder);
  std::atomic<bool> answered{false};
  std::thread answer = answerDialog(folder.native(), answered);
  auto picked = qv::platform::pickFolder("WoW 게임 폴더 선택");
  answer.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(picked.ok()) << picked.err.message();
  EXPECT_EQ(picked.value, utf8Of(folder));
}

TEST(WindowsDialog, CancelGivesEmpty) {
  std::atomic<bool> answered{false};
  std::thread answer = answerDialog(L"", answered);
  auto picked = qv::platform::pickFolder("WoW 게임 폴더 선택");
  answer.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(picked.ok()) << picked.err.message();
  EXPECT_EQ(picked.value, "");
}

// A bridge call's thread may already have joined the multithreaded
// apartment, where the dialog cannot run: it runs on a thread of its own and
// this thread's apartment stays as it was.
TEST(WindowsDialog, FromAMultithreadedThread) {
  std::thread caller([] {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    std::atomic<bool> answered{false};
    std::thread answer = answerDialog(L"", answered);
    auto picked = qv::platform::pickFolder("폴더");
    answer.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(picked.ok()) << picked.err.message();
    EXPECT_EQ(picked.value, "");
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_TRUE(SUCCEEDED(::CoGetApartmentType(&type, &qualifier)));
    EXPECT_EQ(type, APTTYPE_MTA);
    ::CoUninitialize();
  });
  caller.join();
}

// The message box stands for the window on the taskbar: each one carries the
// program's icon (this test program has the same icon resource) at the sizes
// the system asks for, and still closes with OK.
TEST(WindowsMessageBox, CarriesTheProgramsIcon) {
  const HINSTANCE self = ::GetModuleHandleW(nullptr);
  const auto programIcon = [self](int cx, int cy) {
    return static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(QUORVANE_ICON_ID), IMAGE_ICON,
                                           ::GetSystemMetrics(cx), ::GetSystemMetrics(cy), LR_SHARED));
  };
  ASSERT_NE(programIcon(SM_CXICON, SM_CYICON), nullptr) << "the test program has no icon resource";
  for (int box = 0; box < 2; ++box) {
    SCOPED_TRACE("box " + std::to_string(box + 1));
    std::atomic<bool> answered{false};
    HICON big = nullptr;
    HICON small = nullptr;
    std::thread answer([&] {
      for (int i = 0; i < 600 && !answered; ++i, ::Sleep(50)) {
        HWND dialog = findDialog();
        if (!dialog) continue;
        big = reinterpret_cast<HICON>(::SendMessageW(dialog, WM_GETICON, ICON_BIG, 0));
        small = reinterpret_cast<HICON>(::SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        answered = true;
      }
    });
    qv::platform::showMessage("Quorvane", "Edge를 찾을 수 없습니다");
    answer.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(big, programIcon(SM_CXICON, SM_CYICON));
    EXPECT_EQ(small, programIcon(SM_CXSMICON, SM_CYSMICON));
  }
}

}  // namespace
