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
// packaged program is newer than it; a copy the launcher updated itself is
// newer and stays.
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

// Copies `from` to `to` unless `to` is at least as new; the copy keeps the
// packaged time so a later package, built later, is seen as newer. Written
// beside the target and renamed over it, so a half copy never runs.
std::string place(const fs::path& from, const fs::path& to) {
  struct stat src {}, dst {};
  if (::stat(from.c_str(), &src) != 0) return "설치된 실행기를 찾을 수 없습니다: " + from.string();
  if (::stat(to.c_str(), &dst) == 0 && S_ISREG(dst.st_mode) &&
      (dst.st_mtim.tv_sec > src.st_mtim.tv_sec ||
       (dst.st_mtim.tv_sec == src.st_mtim.tv_sec && dst.st_mtim.tv_nsec >= src.st_mtim.tv_nsec)))
    return "";
  fs::path tmp = to;
  tmp += ".new";
  std::error_code ec;
  fs::remove(tmp, ec);
  if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec))
    return "게임 폴더에 실행기를 둘 수 없습니다 (" + to.parent_path().string() + "): " + ec.message();
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  ::chmod(tmp.c_str(), 0755);
  ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
  fs::rename(tmp, to, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return "게임 폴더에 실행기를 둘 수 없습니다 (" + to.parent_path().string() + ")";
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
    std::string error = place(packaged, *folder / program);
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
