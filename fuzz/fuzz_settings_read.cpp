// Any settings.json text, read the way the launcher reads it at start. The
// reading is only reachable through the file, so each input is written to a
// private folder first. Checked: the read never fails the process, and what
// it gives is written back and reads again as the same record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings.hpp"
#include "core/json_decode.hpp"

namespace fs = std::filesystem;

namespace {

// A private folder, in memory when the system has one.
struct Folder {
  fs::path path;
  Folder() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "qv-fuzz-settings-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
    qv::config::SetSettingsPath(path / "settings.json", path / "protect.key");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& folder() {
  static const Folder f;
  return f.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = folder() / "settings.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const qv::config::Settings loaded = qv::config::Load();
  const std::string text = qv::config::encodeSettingsFile(loaded);
  // The written form reads back as the same record.
  qv::config::Settings again;
  if (qv::json::decode(text, again) || !(again == loaded)) std::abort();
  return 0;
}
