// The launcher's game-folder work on Windows: scan, repair, configuration
// writes and containment in folders with Korean names, on another drive
// letter and past 260 characters; reparse points; signed self-updates.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/path_text.hpp"
#include "core/wide.hpp"
#include "fakes/fake_server.hpp"
#include "launcher/containment.hpp"
#include "launcher/detect.hpp"
#include "launcher/repair.hpp"
#include "launcher/updater.hpp"
#include "launcher/verify.hpp"
#include "launcher/wtf_config.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/virtual_store.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows_text/virtual_store.hpp"
#include "support/test_files.hpp"
#include "windows/support/wide_files.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using qv::testing::makeFoldersWide;
using qv::testing::readWide;
using qv::testing::underWine;
using qv::testing::writeWide;
using fakes::FakeServer;
using fakes::Reply;
using platform::windows::longPath;
using qv::testing::sha256Hex;
using qv::testing::TempDir;

// The content, or "<none>" when the file cannot be opened.
bool existsWide(const fs::path& p) { return ::GetFileAttributesW(longPath(p).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every file and folder below root (UTF-8, "/" separated), by the W calls.
void listWide(const fs::path& root, const std::string& prefix, std::vector<std::string>& out) {
  WIN32_FIND_DATAW d{};
  HANDLE f = ::FindFirstFileW((longPath(root) + L"\\*").c_str(), &d);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string rel = prefix + platform::windows::narrow(name);
    out.push_back(rel);
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      listWide(root / name, rel + "/", out);
    }
  } while (::FindNextFileW(f, &d));
  ::FindClose(f);
}

std::vector<std::string> entriesBelow(const fs::path& root) {
  std::vector<std::string> out;
  listWide(root, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

void removeTree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Wine answers CreateSymbolicLinkW without making anything; a link of the
// host is what it shows as a folder link (a reparse point it follows), so
// there the host's ln makes it, with the host's names for both paths.
bool hostFolderLink(const fs::path& link, const fs::path& to) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName =
      reinterpret_cast<UnixName>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (!unixName) return false;
  const auto hostName = [&](const fs::path& p) {
    char* name = unixName(platform::windows::longPath(p).c_str());
    std::string out = name ? name : "";
    if (name) ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
  };
  std::wstring command = L"/bin/ln -s -- \"" + platform::windows::widen(hostName(to)) + L"\" \"" +
                         platform::windows::widen(hostName(link)) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // Wine's handle of a host program does not wait for its end: the link is
  // looked for until it is there.
  for (int i = 0; i < 500; ++i) {
    if (existsWide(link / L"secret.txt")) return true;
    ::Sleep(20);
  }
  return false;
}

// A symbolic link to a folder, read through once made: absolute first, then
// relative; under Wine by the host (above).
bool folderLink(const fs::path& link, const fs::path& to) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (::CreateSymbolicLinkW(link.c_str(), to.c_str(), flags) && existsWide(link / L"secret.txt")) return true;
  ::RemoveDirectoryW(link.c_str());
  const fs::path relative = to.lexically_relative(link.parent_path());
  if (::CreateSymbolicLinkW(link.c_str(), relative.c_str(), flags) && existsWide(link / L"secret.txt")) return true;
  ::RemoveDirectoryW(link.c_str());
  return underWine() && hostFolderLink(link, to);
}

struct Place {
  std::string name;
  fs::path game;
};

// A game folder with a Korean name, one past 260 characters once a file is
// in it, and one on drive Q: (a folder of the build under Wine).
std::vector<Place> places(const TempDir& tmp) {
  std::vector<Place> out;
  out.push_back({"korean", tmp.path() / pathFromUtf8("플레이어") / pathFromUtf8("월드 오브 워크래프트")});
  fs::path deep = tmp.path();
  while (deep.native().size() < 250) deep /= pathFromUtf8("긴 폴더 이름 " + std::to_string(deep.native().size()));
  out.push_back({"long", deep / L"WoW"});
  const wchar_t* q = L"Q:\\";
  if (::GetDriveTypeW(q) != DRIVE_NO_ROOT_DIR) {
    out.push_back({"drive Q", fs::path(q) / pathFromUtf8("게임 " + std::to_string(::GetCurrentProcessId()))});
  }
  return out;
}

api::FileEntry entry(FakeServer& server, const std::string& path, const std::string& content) {
  const std::string route = "/files/" + sha256Hex(path).substr(0, 16);
  server.on(route, Reply::bytes(content));
  api::FileEntry e;
  e.FilePath = path;
  e.FileSize = static_cast<std::int64_t>(content.size());
  e.FileHash = sha256Hex(content);
  e.DownloadURL = server.url(route);
  return e;
}

// Scan, repair, scan again and the realm setting, wherever the folder is.
TEST(WindowsGameFolder, ScanRepairAndConfigurationInEveryPlace) {
  TempDir tmp;
  for (const Place& place : places(tmp)) {
    SCOPED_TRACE(place.name + ": " + utf8Of(place.game));
    const fs::path game = place.game;
    FakeServer server;
    writeWide(game / L"WoW.exe", "MZ");
    writeWide(game / L"Data" / L"common.MPQ", "common");
    writeWide(game / L"Data" / pathFromUtf8("한글") / pathFromUtf8("변경.MPQ"), "old content!");
    writeWide(game / L"Data" / pathFromUtf8("치트.dll"), "foreign");
    const std::vector<api::FileEntry> manifest = {
        entry(server, "WoW.exe", "MZ"),
        entry(server, "Data\\common.MPQ", "common"),
        entry(server, "Data\\한글\\변경.MPQ", "new content!"),  // same size: only the hash tells
        entry(server, "Data/한글/없는 파일.MPQ", std::string(100000, 'p')),
    };
    ASSERT_GT(longPath(game / L"Data" / pathFromUtf8("한글") / pathFromUtf8("없는 파일.MPQ")).size(),
              place.name == "long" ? 260u : 0u);

    auto scan = FindProblems(game, manifest, {}, "tbc");
    ASSERT_TRUE(scan.ok()) << scan.err.message();
    std::vector<std::string> found;
    for (const FileProblem& p : scan.value) {
      fs::path rel = p.LocalPath.lexically_relative(game);
      found.push_back(std::to_string(p.Status) + " " + utf8Of(rel.generic_wstring()));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"2 Data/한글/변경.MPQ", "1 Data/한글/없는 파일.MPQ", "3 Data/치트.dll"}));

    std::stop_source stop;
    const Error repaired = RepairFiles(stop.get_token(), game, scan.value);
    ASSERT_FALSE(repaired) << repaired.message();
    EXPECT_EQ(readWide(game / L"Data" / pathFromUtf8("한글") / pathFromUtf8("변경.MPQ")), "new content!");
    EXPECT_EQ(readWide(game / L"Data" / pathFromUtf8("한글") / pathFromUtf8("없는 파일.MPQ")), std::string(100000, 'p'));
    EXPECT_FALSE(existsWide(game / L"Data" / pathFromUtf8("치트.dll")));
    const auto again = FindProblems(game, manifest, {"_quarantine"}, "tbc");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value.empty()) << utf8Of(again.value.front().LocalPath);

    const std::vector<std::string> all = entriesBelow(game);
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::string& e) { return e.ends_with(".tmp"); }));
    // The quarantine keeps the relative paths below its time-stamped folder.
    const auto moved = [&](const std::string& rel) {
      return std::any_of(all.begin(), all.end(), [&](const std::string& e) {
        return e.starts_with("_quarantine/") && e.ends_with("/" + rel) && e.size() == 12 + 15 + 1 + rel.size();
      });
    };
    EXPECT_TRUE(moved("Data/치트.dll"));
    EXPECT_TRUE(moved("Data/한글/변경.MPQ"));

    const Error realm = SetRealmlist(game, "logon.example");
    ASSERT_FALSE(realm) << realm.message();
    writeWide(game / L"WTF" / L"Config.wtf", "SET locale \"koKR\"\r\nset REALMLIST \"old\"\r\n");
    ASSERT_FALSE(SetRealmlist(game, "logon.example"));
    EXPECT_EQ(readWide(game / L"WTF" / L"Config.wtf"), "SET locale \"koKR\"\r\nSET realmlist \"logon.example\"\r\n");
    const std::vector<std::string> wtf = entriesBelow(game / L"WTF");
    EXPECT_EQ(wtf, (std::vector<std::string>{"Config.wtf"}));  // no temporary file left
    removeTree(game);
  }
}

// A game without administrator rights that once wrote its configuration in
// Program Files reads Windows' per-user copy from then on (Wine keeps no such
// copy of its own: the test makes it). The copy gets the setting too, its own
// other lines kept; no copy is made where there is none.
TEST(WindowsGameFolder, TheVirtualStoreCopyOfTheConfigurationFollows) {
  TempDir dir;
  const fs::path game = dir.path() / L"Program Files" / L"와우";
  writeWide(game / L"WoW.exe", "MZ");
  const std::string local = utf8Of(platform::localAppDataDir());
  ASSERT_FALSE(local.empty());
  const fs::path realmFile = game / L"WTF" / L"Config.wtf";
  const fs::path realmCopy = pathFromUtf8(platform::windows::virtualStorePath(local, utf8Of(fs::absolute(realmFile))));
  const fs::path portalFile = game / L"_classic_" / L"WTF" / L"Config.wtf";
  const fs::path portalCopy = pathFromUtf8(platform::windows::virtualStorePath(local, utf8Of(fs::absolute(portalFile))));
  ASSERT_FALSE(realmCopy.empty());
  struct Cleanup {
    fs::path top;
    ~Cleanup() { removeTree(top); }
  } cleanup{pathFromUtf8(platform::windows::virtualStorePath(local, utf8Of(dir.path())))};

  writeWide(realmFile, "SET realmlist \"old\"");
  writeWide(realmCopy, "SET gxResolution \"1920x1080\"\r\nSET realmlist \"stale\"\r\n");
  ASSERT_EQ(platform::virtualStoreCopy(realmFile), realmCopy);
  ASSERT_FALSE(SetRealmlist(game, "logon.example"));
  EXPECT_EQ(readWide(realmFile), "SET realmlist \"logon.example\"");
  EXPECT_EQ(readWide(realmCopy), "SET gxResolution \"1920x1080\"\r\nSET realmlist \"logon.example\"\r\n");

  fs::create_directories(game / L"_classic_");
  ASSERT_FALSE(SetPortal(game, "127.0.0.1"));
  EXPECT_EQ(readWide(portalFile), "SET portal \"127.0.0.1\"");
  EXPECT_FALSE(existsWide(portalCopy));
  EXPECT_TRUE(platform::virtualStoreCopy(portalFile).empty());
}

// What the server sends never leads out of the folder, in any of Windows'
// own forms; nothing is fetched or written for it.
// A download's digest reads through a second handle from the writer's own
// open: it sees the bytes as they are written, the writer's position stays
// where it was, and once both are closed the file can be renamed into place.
TEST(WindowsDownload, ReadBackThroughTheWritersOwnFile) {
  TempDir dir;
  const fs::path temp = dir.path() / pathFromUtf8("받는 중.tmp");
  platform::NewFile file;
  ASSERT_FALSE(file.create(temp, 0666));
  auto reader = file.readBack();
  ASSERT_TRUE(reader.ok()) << reader.err.message();
  ASSERT_FALSE(file.write("first "));
  char buf[64] = {};
  auto got = reader.value.readAt(0, buf, sizeof buf);
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(std::string(buf, got.value), "first ");
  ASSERT_FALSE(file.write("second"));  // after the read, not over it
  got = reader.value.readAt(6, buf, sizeof buf);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, got.value), "second");
  ASSERT_FALSE(file.close());
  got = reader.value.readAt(12, buf, sizeof buf);
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_EQ(got.value, 0u);
  reader.value = platform::ReadBack();
  EXPECT_FALSE(platform::replaceFile(temp, dir.path() / L"done.MPQ"));
  EXPECT_EQ(qv::testing::readFile(dir.path() / L"done.MPQ"), "first second");
}

TEST(WindowsContainment, ServerPathsInWindowsFormsAreRefused) {
  TempDir tmp;
  const fs::path game = tmp.path() / pathFromUtf8("게임");
  makeFoldersWide(game / L"Data");
  FakeServer server;
  const std::string hostile[] = {
      "C:x",          "C:\\Windows\\x.dll", "Q:\\x",        "\\Windows\\x",     "/Windows/x",
      "\\\\srv\\share\\x", "\\\\?\\C:\\x",     "\\\\.\\CON",   "Data\\x:stream",   "Data\\x::$DATA",
      "..\\x",        "Data\\..\\..\\x",    "Data\\.. \\x", "Data\\nul",        "Data\\x.",
  };
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    api::FileEntry e = entry(server, path, "payload");
    std::stop_source stop;
    const Error err = downloadFile(stop.get_token(), HttpClient{std::chrono::seconds(10)}, game, {}, e);
    EXPECT_EQ(err.message(), "비정상 경로 감지: " + path);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(entriesBelow(tmp.path()), (std::vector<std::string>{"게임", "게임/Data"}));
}

TEST(WindowsContainment, FolderFormsCaseAndSeparators) {
  TempDir tmp;
  const fs::path game = tmp.path() / pathFromUtf8("게임 폴더");
  makeFoldersWide(game / L"Data");
  writeWide(game / L"file.txt", "x");
  const std::string text = utf8Of(game);
  EXPECT_FALSE(checkGameDir(game));
  EXPECT_FALSE(requireGameDir(game));
  EXPECT_EQ(requireGameDir(game / L"file.txt").message(), "게임 폴더가 아닙니다: " + utf8Of(game / L"file.txt"));
  EXPECT_EQ(requireGameDir(game / L"absent").message(), "경로가 존재하지 않습니다: " + utf8Of(game / L"absent"));
  EXPECT_EQ(checkGameDir(pathFromUtf8("게임")).message(), "비정상 경로 감지: 게임");
  EXPECT_EQ(checkGameDir(pathFromUtf8("C:게임")).message(), "비정상 경로 감지: C:게임");

  // The same folder written in other case and with "/" is the same folder.
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  std::string slashed = text;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (const std::string& form : {text, upper, slashed}) {
    SCOPED_TRACE(form);
    EXPECT_TRUE(isInsideGameDir(pathFromUtf8(form), game / L"Data" / L"new.txt"));
    EXPECT_TRUE(isInsideGameDir(pathFromUtf8(form), pathFromUtf8(form) / L"Data"));
    EXPECT_FALSE(isInsideGameDir(pathFromUtf8(form), game));
    EXPECT_FALSE(isInsideGameDir(pathFromUtf8(form), tmp.path() / L"other.txt"));
  }
}

// A link to a folder outside (a symbolic link made by CreateSymbolicLinkW, by
// the host under Wine; junctions are reparse points of the same kind to every
// check here) is followed by the checks and never walked by the scan.
TEST(WindowsContainment, LinksOutOfTheFolderAreFollowed) {
  TempDir tmp;
  const fs::path game = tmp.path() / pathFromUtf8("게임");
  const fs::path outside = tmp.path() / pathFromUtf8("바깥");
  makeFoldersWide(game / L"Data");
  writeWide(outside / L"secret.txt", "keep");
  if (!folderLink(game / L"Interface", outside)) {
    ASSERT_FALSE(underWine()) << "the host's ln makes folder links under Wine";
    GTEST_SKIP() << "no symbolic links to folders here (Developer Mode off)";
  }

  // The final name of a path through the link is the place it leads to on
  // Windows; Wine names the path as written (a link of the host is not
  // resolved there), so only a real Windows shows this one.
  if (!underWine()) EXPECT_FALSE(isInsideGameDir(game, game / L"Interface" / L"secret.txt"));
  EXPECT_TRUE(isInsideGameDir(game, game / L"Interface"));  // the link itself may be moved
  EXPECT_FALSE(leadsInsideGameDir(game, game / L"Interface"));

  FakeServer server;
  std::stop_source stop;
  api::FileEntry e = entry(server, "Interface\\secret.txt", "replaced");
  EXPECT_EQ(downloadFile(stop.get_token(), HttpClient{std::chrono::seconds(10)}, game, {}, e).message(),
            "비정상 경로 감지: Interface\\secret.txt");
  EXPECT_EQ(readWide(outside / L"secret.txt"), "keep");

  // The scan lists a link as one foreign entry and does not walk behind it.
  const fs::path dataLink = game / L"Data" / L"linked";
  ASSERT_TRUE(folderLink(dataLink, outside));
  const auto scan = FindProblems(game, {}, {}, "tbc");
  ASSERT_TRUE(scan.ok());
  std::vector<std::string> found;
  for (const FileProblem& p : scan.value) found.push_back(utf8Of(p.LocalPath));
  // Both links are entries, the one at the top level too, as on Linux.
  EXPECT_EQ(found, (std::vector<std::string>{utf8Of(game / L"Interface"), utf8Of(dataLink)}));

  // A leftover temporary file that is a link out is removed, never written through.
  const fs::path target = game / L"Data" / L"victim.txt";
  fs::path temp = target;
  temp += L".tmp";
  ASSERT_TRUE(::CreateSymbolicLinkW(longPath(temp).c_str(), longPath(outside / L"secret.txt").c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  api::FileEntry victim = entry(server, "Data\\victim.txt", "fresh");
  const Error err = downloadFile(stop.get_token(), HttpClient{std::chrono::seconds(10)}, game, {}, victim);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(readWide(target), "fresh");
  EXPECT_EQ(readWide(outside / L"secret.txt"), "keep");
  EXPECT_FALSE(existsWide(temp));
}

// Emptying a cache: everything below goes, read-only files and long paths
// included, and a link inside is removed itself, never followed.
TEST(WindowsCache, TreeRemovalStopsAtLinks) {
  TempDir tmp;
  const fs::path cache = tmp.path() / pathFromUtf8("게임") / L"Cache";
  const fs::path outside = tmp.path() / pathFromUtf8("바깥");
  writeWide(outside / L"secret.txt", "keep");
  writeWide(cache / pathFromUtf8("한글") / L"a.wdb", "a");
  fs::path deep = cache;
  while (deep.native().size() < 300) deep /= pathFromUtf8("캐시 폴더 " + std::to_string(deep.native().size()));
  writeWide(deep / L"b.wdb", "b");
  writeWide(cache / L"readonly.wdb", "r");
  ::SetFileAttributesW(longPath(cache / L"readonly.wdb").c_str(), FILE_ATTRIBUTE_READONLY);
  const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const bool linked = ::CreateSymbolicLinkW((cache / L"link").c_str(), outside.c_str(), flags);

  const Error err = platform::removeTree(cache);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(existsWide(cache));
  EXPECT_TRUE(existsWide(tmp.path() / pathFromUtf8("게임")));
  EXPECT_EQ(readWide(outside / L"secret.txt"), "keep") << (linked ? "through the link" : "");
  EXPECT_FALSE(platform::removeTree(cache));  // nothing there: nothing to do
}

// Detection and validation of a folder with Korean names on another drive.
TEST(WindowsDetect, KoreanFolderOnAnotherDrive) {
  const fs::path q(L"Q:\\");
  if (::GetDriveTypeW(q.c_str()) == DRIVE_NO_ROOT_DIR) {
    ASSERT_FALSE(underWine()) << "the test run maps drive Q:";
    GTEST_SKIP() << "no drive Q: here";
  }
  const fs::path game = q / pathFromUtf8("한글 게임 " + std::to_string(::GetCurrentProcessId()));
  writeWide(game / L"WoW.exe", "MZ");
  writeWide(game / L"Data" / L"Common.mpq", "m");
  const std::string text = utf8Of(game);
  ValidationResult r = ValidateGamePath(game);
  EXPECT_FALSE(r.IsValid);
  ASSERT_TRUE(r.MissingFiles.has_value());
  EXPECT_EQ(r.MissingFiles->front(), "Data/koKR/expansion-locale-koKR.MPQ");
  writeWide(game / L"data" / L"KOKR" / L"Expansion-Locale-koKR.mpq", "x");
  r = ValidateGamePath(game);
  EXPECT_TRUE(r.IsValid) << r.Error;
  EXPECT_EQ(r.ClientType, "tbc");
  EXPECT_EQ(DetectClientType(game), "tbc");
  EXPECT_EQ(ValidateGamePath(pathFromUtf8(text + "\\없음")).Error, "경로가 존재하지 않습니다: " + text + "\\없음");
  EXPECT_EQ(ValidateGamePath(pathFromUtf8("Q:한글")).Error, "비정상 경로 감지: Q:한글");
  removeTree(game);
}

// A folder whose required files lie past 260 characters is told like any
// other, and so is a path missing there.
TEST(WindowsDetect, FolderPastTheOldLengthLimit) {
  TempDir tmp;
  fs::path game = tmp.path();
  while (game.native().size() < 250) game /= pathFromUtf8("긴 게임 폴더 " + std::to_string(game.native().size()));
  writeWide(game / L"WoW.exe", "MZ");
  writeWide(game / L"Data" / L"common.MPQ", "m");
  writeWide(game / L"Data" / L"koKR" / L"expansion-locale-koKR.MPQ", "x");
  ASSERT_GT((game / L"Data" / L"koKR" / L"expansion-locale-koKR.MPQ").native().size(), 260u);
  const std::string text = utf8Of(game);
  const ValidationResult r = ValidateGamePath(game);
  EXPECT_TRUE(r.IsValid) << r.Error;
  EXPECT_EQ(r.ClientType, "tbc");
  EXPECT_FALSE(r.MissingFiles.has_value());
  EXPECT_EQ(ValidateGamePath(pathFromUtf8(text + "\\없음")).Error, "경로가 존재하지 않습니다: " + text + "\\없음");
  removeTree(game);
}

// Read-only game files (a player's Config.wtf, files copied from a disc):
// the realm setting rewrites it, the repair quarantines and replaces them.
TEST(WindowsGameFolder, ReadOnlyFilesAreRewrittenAndRepaired) {
  TempDir tmp;
  const fs::path game = tmp.path() / pathFromUtf8("읽기 전용");
  const auto readOnly = [](const fs::path& p) {
    const DWORD attrs = ::GetFileAttributesW(longPath(p).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
  };
  const auto mark = [](const fs::path& p) { ::SetFileAttributesW(longPath(p).c_str(), FILE_ATTRIBUTE_READONLY); };
  writeWide(game / L"WTF" / L"Config.wtf", "SET realmlist \"old\"\r\nSET locale \"koKR\"");
  mark(game / L"WTF" / L"Config.wtf");
  ASSERT_TRUE(readOnly(game / L"WTF" / L"Config.wtf"));
  const Error realm = SetRealmlist(game, "logon.example");
  ASSERT_FALSE(realm) << realm.message();
  EXPECT_EQ(readWide(game / L"WTF" / L"Config.wtf"), "SET realmlist \"logon.example\"\r\nSET locale \"koKR\"");
  EXPECT_FALSE(readOnly(game / L"WTF" / L"Config.wtf"));

  FakeServer server;
  writeWide(game / L"Data" / L"common.MPQ", "from the disc");
  writeWide(game / L"Data" / L"foreign.dll", "foreign");
  mark(game / L"Data" / L"common.MPQ");
  mark(game / L"Data" / L"foreign.dll");
  const std::vector<api::FileEntry> manifest = {entry(server, "Data\\common.MPQ", "from the server")};
  const auto scan = FindProblems(game, manifest, {"WTF"}, "tbc");
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan.value.size(), 2u);
  std::stop_source stop;
  const Error repaired = RepairFiles(stop.get_token(), game, scan.value);
  ASSERT_FALSE(repaired) << repaired.message();
  EXPECT_EQ(readWide(game / L"Data" / L"common.MPQ"), "from the server");
  EXPECT_FALSE(existsWide(game / L"Data" / L"foreign.dll"));
  const auto again = FindProblems(game, manifest, {"WTF", "_quarantine"}, "tbc");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value.empty()) << utf8Of(again.value.front().LocalPath);
  // The quarantined files keep their mark; the tree still goes as a whole.
  EXPECT_FALSE(platform::removeTree(game));
  EXPECT_FALSE(existsWide(game));
}

// The update's Ed25519 check by libgcrypt, end to end with the fake server: a
// signature file made with the secret key of RFC 8032's first vector for
// version 3.5.11 of a file holding "new launcher".
TEST(WindowsSelfUpdate, SignatureCheckedBeforeAnyScript) {
  const std::string binary = "new launcher";
  const std::string publicKey =
      base64::encode(std::string("\xd7\x5a\x98\x01\x82\xb1\x0a\xb7\xd5\x4b\xfe\xd3\xc9\x64\x07\x3a\x0e\xe1\x72\xf3\xda"
                                 "\xa6\x23\x25\xaf\x02\x1a\x68\xf7\x07\x51\x1a",
                                 32));
  const std::string signedText =
      "quorvane-update-signature 2\nversion 3.5.11\nsha256 "
      "afca1de8ef05397fdd0d385da221351d271715c4e697aca4d699dab23e81377f\n";
  const std::string signature =
      "2ETGrTy16GJ6SIQmwGYPfIoFJgp8lECpFcgiqEhotibjjGgxvb2XQS46L0JuimKpfEr8LZaa0/GAJewQDEG3BQ==";
  std::string flipped = signature;
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';

  TempDir tmp;
  const fs::path dir = tmp.path() / pathFromUtf8("런처 폴더");
  makeFoldersWide(dir);
  writeWide(dir / L"Quorvane.exe", "current launcher");
  const struct {
    const char* name;
    std::string sig;
    std::string message;
  } cases[] = {
      {"the key's signature", signedText + "ed25519 " + signature + "\r\n", ""},
      {"changed", signedText + "ed25519 " + flipped + "\n", "업데이트 서명 검증 실패: 서명 불일치"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.on("/launcher.exe", Reply::bytes(binary));
    server.on("/launcher.exe.sig", Reply::text(c.sig, "text/plain"));
    int starts = 0;
    SelfUpdateSteps steps;
    steps.exePath = [&]() -> Result<fs::path> { return {dir / L"Quorvane.exe", {}}; };
    steps.processId = [] { return 4242L; };
    steps.writeScript = [](const platform::UpdateScript&) { return Error(); };
    steps.startScript = [&](const platform::UpdateScript&) {
      ++starts;
      return Error();
    };
    steps.silence = std::chrono::seconds(20);
    steps.publicKey = publicKey;
    steps.offeredVersion = "3.5.11";
    steps.runningVersion = "3.5.10";
    const Error err = prepareSelfUpdate(server.url("/launcher.exe"), sha256Hex(binary), {}, steps);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(starts, c.message.empty() ? 1 : 0);
    EXPECT_EQ(readWide(dir / L"Quorvane_new.exe"), c.message.empty() ? binary : "<none>");
    EXPECT_EQ(readWide(dir / L"Quorvane.exe"), "current launcher");
    ::DeleteFileW(longPath(dir / L"Quorvane_new.exe").c_str());
  }
}

}  // namespace
}  // namespace qv::launcher
