// The realm line written into any existing Config.wtf. The rewrite is only
// reachable through the file, so each input is written to a private folder
// first. Checked: the setting line is there once its lines are re-read,
// lines not about the setting are kept, and writing again changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "launcher/wtf_config.hpp"

namespace fs = std::filesystem;

namespace {

// A private folder, in memory when the system has one (every write is synced).
struct Folder {
  fs::path path;
  Folder() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "qv-fuzz-wtf-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& file() {
  static const Folder folder;
  static const fs::path f = folder.path / "Config.wtf";
  return f;
}

std::string readAll() {
  std::ifstream in(file(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << before;
  }
  const std::string line = "SET realmlist \"127.0.0.1\"";
  if (qv::launcher::patchWtfSetting(file(), "realmlist", "127.0.0.1")) std::abort();
  const std::string once = readAll();
  if (once.find(line) == std::string::npos) std::abort();
  // Every line of the old text that is not about the setting survives as it was.
  std::string_view rest = before;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view l = rest.substr(0, lf);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (l.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) continue;
    std::string lower(l);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower.find("set realmlist") != std::string::npos) continue;
    if (once.find(l) == std::string::npos) std::abort();
  }
  if (qv::launcher::patchWtfSetting(file(), "realmlist", "127.0.0.1")) std::abort();
  if (readAll() != once) std::abort();
  return 0;
}
