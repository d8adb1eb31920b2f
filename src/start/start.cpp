// quorvane-start: what the package installs as `quorvane` (and, by a link,
// `quorvane-web`). The launcher's game folder is its own folder and it keeps
// Logs/ beside itself, which /usr cannot hold; so this places a per-user copy
// of the packaged program in the player's game folder and runs that copy.
//
//   quorvane [--choose-folder | --game-folder DIR]
//   quorvane-web [--game-folder DIR] [--port N]
//
// The folder is asked once (a folder dialog) and remembered in
// $XDG_CONFIG_HOME/quorvane/game-folder. The copy is refreshed when the
// packaged program carries a newer version than it; a copy the launcher
// updated itself carries a newer one and stays. A folder, or a copy in it,
// that someone else can write is refused.
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/version_marker.hpp"
#include "core/version_number.hpp"

namespace fs = std::filesystem;

namespace {

fs::path rememberedFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base = (config && *config) ? fs::path(config) : fs::path(std::getenv("HOME") ? std::getenv("HOME") : ".") / ".config";
  return base / "quorvane" / "game-folder";
}

std::optional<fs::path> rememberedFolder() {
  std::ifstream in(rememberedFile());
  std::string line;
  if (!std::getline(in, line) || line.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(line, ec)) return std::nullopt;
  return fs::path(line);
}

void remember(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(rememberedFile().parent_path(), ec);
  std::ofstream(rememberedFile(), std::ios::trunc) << folder.string() << '\n';
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int close() {
    const int r = ::close(fd);
    fd = -1;
    return r;
  }
};

// The version a launcher program carries (the marker, see
// config/version_marker.hpp), read without running it; nothing when the file
// carries none (a build from before the marker) or cannot be read.
std::optional<std::vector<unsigned long>> carriedVersion(int fd) {
  const std::string_view prefix = qv::config::VersionMarkerPrefix;
  constexpr std::size_t tail = 32;  // room for the version after a prefix at a piece's end
  std::string window;
  std::vector<char> piece(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    offset += n;
    window.append(piece.data(), static_cast<std::size_t>(n));
    for (std::size_t at = window.find(prefix); at != std::string::npos; at = window.find(prefix, at + 1)) {
      const std::size_t begin = at + prefix.size();
      const std::size_t nul = window.find('\0', begin);
      if (nul == std::string::npos) {
        if (n > 0 && window.size() - begin < tail) break;  // read on: the version may end in the next piece
        continue;
      }
      if (auto v = qv::version::parse(std::string_view(window).substr(begin, nul - begin))) return v;
    }
    if (n == 0) return std::nullopt;
    const std::size_t keep = std::min(window.size(), prefix.size() + tail);
    window.erase(0, window.size() - keep);
  }
}

// Why a folder or a launcher copy in it must not be used, or "" when only
// the player can change it: anyone else who can write there could put a
// program of theirs in place of the launcher the player starts.
std::string othersCanWrite(const struct stat& st, const fs::path& path, bool folder) {
  const std::string what = folder ? "게임 폴더" : "게임 폴더의 실행기 파일";
  const std::string quoted = "'" + path.string() + "'";
  if (st.st_uid != ::geteuid()) {
    return what + "의 소유자가 현재 사용자가 아니므로 사용할 수 없습니다: " + path.string() +
           "\n다른 사용자가 그 안의 실행기를 바꿔치기할 수 있습니다.\n해결: 본인 소유의 폴더를 선택하거나, 소유자를 바꾸세요 (sudo chown $USER " +
           quoted + ").";
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return what + "에 다른 사용자도 쓸 수 있으므로 사용할 수 없습니다 (그룹 또는 모든 사용자 쓰기 권한): " + path.string() +
           "\n다른 사용자가 그 안의 실행기를 바꿔치기할 수 있습니다.\n해결: 터미널에서 chmod go-w " + quoted +
           " 를 실행한 뒤 다시 시작하세요.";
  }
  return "";
}

std::string randomSuffix() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

// Places a copy of `from` as `name` in the game folder unless the copy there
// already carries the same or a newer version (the launcher may have updated
// itself). Everything happens through the folder's descriptor, on a new file
// only this process created (a link planted under any of the names is never
// followed), renamed over the old copy once whole, so a half copy never runs
// and two starters at once each finish their own file.
std::string place(const fs::path& from, const fs::path& folder, const std::string& name) {
  const std::string cannot = "게임 폴더에 실행기를 둘 수 없습니다 (" + folder.string() + ")";
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return cannot + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(dir.fd, &st) != 0) return cannot + ": " + std::strerror(errno);
  if (std::string refusal = othersCanWrite(st, folder, true); !refusal.empty()) return refusal;

  const Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat src {};
  if (source.fd < 0 || ::fstat(source.fd, &src) != 0) return "설치된 실행기를 찾을 수 없습니다: " + from.string();
  const auto packagedVersion = carriedVersion(source.fd);

  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    if (std::string refusal = othersCanWrite(st, folder / name, false); !refusal.empty()) return refusal;
    const Fd copy(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const auto copyVersion = copy.fd >= 0 ? carriedVersion(copy.fd) : std::nullopt;
    if (copyVersion && (!packagedVersion || qv::version::compare(*copyVersion, *packagedVersion) >= 0)) return "";
  }

  std::string tmp;
  int created = -1;
  for (int attempt = 0; attempt < 16 && created < 0; ++attempt) {
    tmp = "." + name + ".new-" + randomSuffix();
    created = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created < 0 && errno != EEXIST) break;
  }
  if (created < 0) return cannot + ": " + std::strerror(errno);
  Fd out(created);
  int failed = 0;  // the errno of the first failing step
  std::vector<char> buffer(1 << 16);
  for (off_t offset = 0; !failed;) {
    const ssize_t n = ::pread(source.fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = errno;
    if (n <= 0) break;
    offset += n;
    for (ssize_t done = 0; !failed && done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) failed = errno;
      done += w;
    }
  }
  // The packaged time is kept, for the player's own look at the folder.
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  // Closed before it takes the name: a program still open for writing
  // cannot be started (ETXTBSY), by another starter either.
  if (!failed && (::fchmod(out.fd, 0755) != 0 || ::futimens(out.fd, times) != 0 || out.close() != 0 ||
                  ::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0))
    failed = errno;
  if (failed) {
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    return cannot + ": " + std::strerror(failed);
  }
  return "";
}

void showError(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quorvane");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The folder dialog; nothing when the player cancels.
std::optional<fs::path> askFolder(const std::optional<fs::path>& current) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("게임 폴더 선택 - Quorvane", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "취소", GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 800, 520);
  GtkWidget* note = gtk_label_new(
      "게임이 설치된 폴더(WoW.exe가 있는 폴더)를 선택하세요.\n"
      "Quorvane이 그 폴더에 자리를 잡고 다음부터는 그곳에서 바로 시작합니다.");
  gtk_widget_set_margin_top(note, 8);
  gtk_widget_set_margin_bottom(note, 8);
  gtk_widget_show(note);
  gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(dialog), note);
  if (current) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), current->c_str());
  std::optional<fs::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = fs::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return chosen;
}

int usage(const std::string& program) {
  if (program == "quorvane-web")
    std::fprintf(stderr, "usage: quorvane-web [--game-folder DIR] [--port N]\n");
  else
    std::fprintf(stderr, "usage: quorvane [--choose-folder | --game-folder DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = fs::path(argv[0]).filename() == "quorvane-web" ? "quorvane-web" : "quorvane";
  const bool window = program == "quorvane";

  std::optional<fs::path> given;
  bool choose = false;
  std::vector<std::string> passOn;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--game-folder" && i + 1 < argc) {
      given = fs::path(argv[++i]);
    } else if (window && a == "--choose-folder") {
      choose = true;
    } else if (!window) {
      passOn.push_back(a);
    } else {
      return usage(program);
    }
  }

  // The packaged programs sit in ../lib/quorvane from this one.
  std::error_code ec;
  const fs::path packaged = fs::canonical("/proc/self/exe", ec).parent_path().parent_path() / "lib" / "quorvane" / program;

  std::optional<fs::path> folder = given ? given : (choose ? std::nullopt : rememberedFolder());
  if (given) {
    folder = fs::absolute(*given, ec);
    if (!fs::is_directory(*folder, ec)) {
      std::fprintf(stderr, "%s: not a folder: %s\n", program.c_str(), folder->c_str());
      return 1;
    }
  }
  bool gtkReady = false;
  for (;;) {
    if (!folder) {
      if (!window) {
        std::fprintf(stderr, "%s: no game folder yet; start `quorvane` once or give --game-folder DIR\n", program.c_str());
        return 1;
      }
      if (!gtkReady && !(gtkReady = gtk_init_check(&argc, &argv))) {
        std::fprintf(stderr, "실행 오류: 디스플레이가 없습니다\n");
        return 1;
      }
      folder = askFolder(rememberedFolder());
      if (!folder) return 0;
    }
    std::string error = place(packaged, *folder, program);
    if (error.empty()) break;
    if (!window || given) {
      std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
      return 1;
    }
    showError(error);
    folder.reset();
  }
  remember(*folder);

  const std::string target = (*folder / program).string();
  std::vector<char*> args{const_cast<char*>(program.c_str())};
  for (auto& a : passOn) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(target.c_str(), args.data());
  std::fprintf(stderr, "%s: cannot start %s\n", program.c_str(), target.c_str());
  return 1;
}
