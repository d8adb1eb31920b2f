#include "devserver/sample_data.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "sign/signing.hpp"

namespace qv::devserver {
namespace fs = std::filesystem;
namespace {

// Present in a data folder this program made; without it a non-empty folder
// is left alone.
constexpr const char* MarkerName = ".quorvane-devserver";

constexpr const char* TBCClientScript =
    "#!/bin/sh\n"
    "# Stand-in for the 2.4.3 game client of the Ashveil demo: it stays up for a\n"
    "# while so the launcher can watch it, then ends.\n"
    "echo \"Ashveil demo client (tbc) started in $(pwd)\"\n"
    "sleep 30\n";

constexpr const char* ClassicClientScript =
    "#!/bin/sh\n"
    "# Stand-in for the Classic game client of the Ashveil demo: it stays up for\n"
    "# a while so the launcher can watch it, then ends.\n"
    "echo \"Ashveil demo client (classic) started in $(pwd)\"\n"
    "sleep 30\n";

// Runs until it is ended, as the real proxy does; the loop keeps this shell
// (and so the watched image name) alive. With python3 at hand it also accepts
// on the proxy's port, so the launcher need not wait out its port check; the
// listener ends once this shell has gone.
constexpr const char* ProxyScript =
    "#!/bin/sh\n"
    "# Stand-in for the protocol proxy of the Ashveil demo: runs until ended.\n"
    "echo \"Ashveil demo proxy started\"\n"
    "if command -v python3 >/dev/null 2>&1; then\n"
    "  python3 -c '\n"
    "import os, socket\n"
    "parent = os.getppid()\n"
    "s = socket.socket()\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind((\"127.0.0.1\", 1119))\n"
    "s.listen(16)\n"
    "s.settimeout(1)\n"
    "while os.getppid() == parent:\n"
    "    try:\n"
    "        s.accept()[0].close()\n"
    "    except socket.timeout:\n"
    "        pass\n"
    "' &\n"
    "fi\n"
    "while :; do sleep 5; done\n";

constexpr const char* ClientLauncherScript =
    "#!/bin/sh\n"
    "# Stand-in for the Classic client launcher: starts the client in --path=.\n"
    "dir=\n"
    "for a in \"$@\"; do\n"
    "  case \"$a\" in --path=*) dir=${a#--path=} ;; esac\n"
    "done\n"
    "if [ -z \"$dir\" ] || [ ! -x \"$dir/WowClassic.exe\" ]; then\n"
    "  echo \"WowClassic.exe not found under --path\" >&2\n"
    "  exit 1\n"
    "fi\n"
    "cd \"$dir\" && exec ./WowClassic.exe\n";

const char* addonToc(const std::string& clientType) {
  return clientType == "classic" ? "## Interface: 11403\n## Title: Ashveil UI\n## Version: 1.4.0\nAshveilUI.lua\n"
                                 : "## Interface: 20400\n## Title: Ashveil UI\n## Version: 1.4.0\nAshveilUI.lua\n";
}

constexpr const char* AddonLua =
    "-- Ashveil UI (demo addon)\n"
    "local frame = CreateFrame(\"Frame\")\n"
    "frame:RegisterEvent(\"PLAYER_LOGIN\")\n"
    "frame:SetScript(\"OnEvent\", function() print(\"Ashveil UI loaded\") end)\n";

// What a file holds: a fixed text, or `size` pseudo-random bytes that depend
// only on the path and the variant (so hashes are stable between starts).
struct Content {
  std::string text;
  std::size_t size = 0;
  bool executable = false;
};

struct SampleSpec {
  std::string path;
  std::string type;
  std::int64_t critical = 0;
  std::string description;
  Content content;
};

// The bytes of a generated file, a piece at a time: a header naming the path,
// then xorshift64* output seeded by the path and the variant.
class GeneratedBytes {
 public:
  GeneratedBytes(const std::string& path, std::uint64_t variant) : header_("ASHVEIL-DEMO " + path + "\n") {
    x_ ^= variant;
    for (unsigned char c : path) x_ = (x_ ^ c) * 1099511628211ULL;
  }

  // Appends the next `n` bytes.
  void next(std::size_t n, std::string& out) {
    for (; n > 0 && headerAt_ < header_.size(); --n) out.push_back(header_[headerAt_++]);
    for (; n > 0; --n) {
      if (byteAt_ == 8) {
        x_ ^= x_ >> 12;
        x_ ^= x_ << 25;
        x_ ^= x_ >> 27;
        value_ = x_ * 2685821657736338717ULL;
        byteAt_ = 0;
      }
      out.push_back(static_cast<char>(value_ >> (8 * byteAt_++)));
    }
  }

 private:
  std::string header_;
  std::size_t headerAt_ = 0;
  std::uint64_t x_ = 1469598103934665603ULL;
  std::uint64_t value_ = 0;
  int byteAt_ = 8;
};

std::string generated(const std::string& path, std::size_t size, std::uint64_t variant) {
  std::string out;
  out.reserve(size);
  GeneratedBytes(path, variant).next(size, out);
  return out;
}

std::string bytesOf(const SampleSpec& s, std::uint64_t variant = 0) {
  if (s.content.size == 0) return s.content.text;
  return generated(s.path, s.content.size, variant);
}

constexpr std::size_t KiB = 1024;

const std::vector<SampleSpec>& tbcFiles() {
  static const std::vector<SampleSpec> files = {
      {"WoW.exe", "exe", 1, "게임 실행 파일", {TBCClientScript, 0, true}},
      {"Data/common.MPQ", "mpq", 1, "기본 데이터", {"", 64 * KiB}},
      {"Data/expansion.MPQ", "mpq", 1, "확장팩 데이터", {"", 48 * KiB}},
      {"Data/patch.MPQ", "mpq", 1, "기본 패치", {"", 32 * KiB}},
      {"Data/patch-2.MPQ", "mpq", 0, "서버 전용 패치", {"", 4096 * KiB}},
      {"Data/koKR/locale-koKR.MPQ", "mpq", 1, "한국어 데이터", {"", 24 * KiB}},
      {"Data/koKR/expansion-locale-koKR.MPQ", "mpq", 1, "한국어 확장팩 데이터", {"", 16 * KiB}},
      {"Data/koKR/patch-koKR.MPQ", "mpq", 0, "한국어 패치", {"", 8 * KiB}},
  };
  return files;
}

const std::vector<SampleSpec>& classicFiles() {
  static const std::vector<SampleSpec> files = {
      {"Proxy/HermesProxy.exe", "exe", 1, "프로토콜 프록시", {ProxyScript, 0, true}},
      {"Proxy/Launcher/Arctium WoW Launcher.exe", "exe", 1, "클라이언트 런처", {ClientLauncherScript, 0, true}},
      {"_classic_/WowClassic.exe", "exe", 1, "게임 실행 파일", {ClassicClientScript, 0, true}},
      {"_classic_/Utils/LOCALES/KO.PAK", "pak", 1, "한국어 데이터", {"", 16 * KiB}},
      {"_classic_/Data/patch-koKR.PAK", "pak", 1, "한국어 패치", {"", 32 * KiB}},
      {"_classic_/Data/patch-koKR-2.PAK", "pak", 0, "서버 전용 패치", {"", 4096 * KiB}},
      {"_classic_/Fonts/2002.TTF", "font", 0, "한국어 글꼴", {"", 8 * KiB}},
      {"data/data/data.000", "data", 1, "게임 데이터", {"", 64 * KiB}},
  };
  return files;
}

std::vector<SampleSpec> addonFiles(const std::string& clientType) {
  const std::string root =
      clientType == "classic" ? "_classic_/Interface/AddOns/AshveilUI/" : "Interface/AddOns/AshveilUI/";
  return {
      {root + "AshveilUI.toc", "addon", 0, "Ashveil UI 목차", {addonToc(clientType)}},
      {root + "AshveilUI.lua", "addon", 0, "Ashveil UI 스크립트", {AddonLua}},
  };
}

std::vector<ExcludeRule> excludesFor(const std::string& clientType) {
  if (clientType == "classic") {
    return {
        {"_classic_/WTF", "게임 설정"},
        {"_classic_/Cache", "캐시"},
        {"_classic_/Interface", "애드온"},
        {"_classic_/Logs", "게임 로그"},
        {"_classic_/Screenshots", "스크린샷"},
        {"Proxy/Logs", "프록시 로그"},
        {"*.log", "로그 파일"},
        {"Quorvane", "런처"},
    };
  }
  return {
      {"Data/Cache", "캐시"},
      {"*.log", "로그 파일"},
      {"Quorvane", "런처"},
  };
}

Error fsError(const std::string& what, const fs::path& p, const std::error_code& ec) {
  return Error(what + " " + p.string() + ": " + ec.message());
}

Error writeFile(const fs::path& p, const std::string& bytes, bool executable) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return fsError("mkdir", p.parent_path(), ec);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) return Error("cannot write " + p.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return Error("cannot write " + p.string());
  }
  if (::chmod(p.c_str(), executable ? 0755 : 0644) != 0) return Error("chmod " + p.string());
  return {};
}

// The data folder is ours when it is absent, empty or carries the marker.
Error claimDataDir(const fs::path& dir) {
  std::error_code ec;
  const bool exists = fs::exists(dir, ec);
  if (ec) return fsError("stat", dir, ec);
  if (exists) {
    const bool empty = fs::is_empty(dir, ec);
    if (ec) return fsError("list", dir, ec);
    if (!empty && !fs::exists(dir / MarkerName, ec)) {
      return Error(dir.string() + " is not empty and was not made by quorvane-devserver; choose another --data");
    }
  }
  fs::create_directories(dir, ec);
  if (ec) return fsError("mkdir", dir, ec);
  return writeFile(dir / MarkerName, "made by quorvane-devserver; its sub-folders are rebuilt at every start\n", false);
}

Error clearDir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fsError("remove", dir, ec);
  return {};
}

std::string urlFor(const std::string& prefix, const std::string& filePath) { return prefix + filePath; }

Result<ServedFile> serve(const SampleSpec& s, const fs::path& serverRoot, const std::string& urlPrefix) {
  ServedFile f;
  f.filePath = s.path;
  f.fileType = s.type;
  f.isCritical = s.critical;
  f.description = s.description;
  const std::string bytes = bytesOf(s);
  f.size = static_cast<std::int64_t>(bytes.size());
  f.sha256 = sha256Hex(bytes);
  f.urlPath = urlFor(urlPrefix, s.path);
  f.disk = serverRoot / s.path;
  if (Error e = writeFile(f.disk, bytes, s.content.executable)) return {{}, e};
  return {f, {}};
}

// A file too large to hold in memory: generated, hashed and written a piece
// at a time.
Result<ServedFile> serveLarge(const std::string& path, std::int64_t size, const fs::path& serverRoot,
                              const std::string& urlPrefix) {
  ServedFile f;
  f.filePath = path;
  f.fileType = "mpq";
  f.description = "대용량 데이터";
  f.size = size;
  f.urlPath = urlFor(urlPrefix, path);
  f.disk = serverRoot / path;
  std::error_code ec;
  fs::create_directories(f.disk.parent_path(), ec);
  if (ec) return {{}, fsError("mkdir", f.disk.parent_path(), ec)};
  std::ofstream out(f.disk, std::ios::binary | std::ios::trunc);
  if (!out) return {{}, Error("cannot write " + f.disk.string())};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return {{}, Error("SHA-256 unavailable")};
  GeneratedBytes bytes(path, 0);
  std::string piece;
  for (std::int64_t left = size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20));
    piece.clear();
    bytes.next(n, piece);
    EVP_DigestUpdate(md.get(), piece.data(), piece.size());
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return {{}, Error("cannot write " + f.disk.string())};
    left -= static_cast<std::int64_t>(n);
  }
  out.close();
  if (!out) return {{}, Error("cannot write " + f.disk.string())};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &len);
  static const char* hex = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    f.sha256.push_back(hex[digest[i] >> 4]);
    f.sha256.push_back(hex[digest[i] & 15]);
  }
  return {f, {}};
}

// What a demo folder gets wrong: listed files left out, listed files with
// other content (the first keeps its size so only the hash catches it, the
// rest are cut short) and files nobody listed, with their content.
struct Damage {
  std::vector<std::string> missing;
  std::vector<std::string> changed;
  std::vector<std::pair<std::string, std::string>> foreign;
};

Result<ClientSet> buildClient(const SampleData& data, const std::string& clientType,
                              const std::vector<SampleSpec>& specs, const Damage& damage) {
  ClientSet set;
  set.missingFiles = damage.missing;
  set.changedFiles = damage.changed;
  for (const auto& [path, content] : damage.foreign) set.foreignFiles.push_back(path);
  set.excludes = excludesFor(clientType);
  set.clientDir = data.dataDir / ("client-" + clientType);

  const fs::path serverRoot = data.dataDir / "server" / clientType;
  for (const SampleSpec& s : specs) {
    auto r = serve(s, serverRoot, "/files/" + clientType + "/");
    if (!r.ok()) return {{}, r.err};
    set.files.push_back(std::move(r.value));
  }
  const fs::path addonRoot = data.dataDir / "server" / "addons" / clientType;
  for (const SampleSpec& s : addonFiles(clientType)) {
    auto r = serve(s, addonRoot, "/files/addons/" + clientType + "/");
    if (!r.ok()) return {{}, r.err};
    set.addons.push_back(std::move(r.value));
  }

  // The demo game folder. No addons yet.
  const auto listed = [](const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
  };
  for (const SampleSpec& s : specs) {
    if (listed(set.missingFiles, s.path)) continue;
    std::string bytes = bytesOf(s);
    if (listed(set.changedFiles, s.path)) {
      bytes = bytesOf(s, 0x5eed);
      if (s.path != set.changedFiles.front()) bytes.resize(bytes.size() / 2);
    }
    if (Error e = writeFile(set.clientDir / s.path, bytes, s.content.executable)) return {{}, e};
  }
  for (const auto& [path, content] : damage.foreign) {
    if (Error e = writeFile(set.clientDir / path, content, false)) return {{}, e};
  }
  return {set, {}};
}

}  // namespace

std::string sha256Hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::string escapePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// What a launcher's broken download left in a demo folder (its partial and
// record) is set aside while the folders are rebuilt and put back after, so
// the next start shows the download continued where it ended.
bool isLaunchersPartial(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto ends = [&](const std::string& end) {
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return ends(".qvpart") || ends(".qvpart.info");
}

void movePartials(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return;
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && isLaunchersPartial(it->path())) found.push_back(it->path());
  }
  for (const fs::path& f : found) {
    const fs::path dest = to / f.lexically_relative(from);
    fs::create_directories(dest.parent_path(), ec);
    fs::rename(f, dest, ec);
  }
}

Result<SampleData> prepareSampleData(const fs::path& dataDir, std::size_t largeFileMiB) {
  SampleData data;
  std::error_code ec;
  data.dataDir = fs::absolute(dataDir, ec).lexically_normal();
  if (ec) return {{}, fsError("absolute", dataDir, ec)};
  if (Error e = claimDataDir(data.dataDir)) return {{}, e};
  const fs::path kept = data.dataDir / "kept-partials";
  (void)clearDir(kept);
  for (const char* sub : {"client-tbc", "client-classic"}) movePartials(data.dataDir / sub, kept / sub);
  for (const char* sub : {"server", "client-tbc", "client-classic"}) {
    if (Error e = clearDir(data.dataDir / sub)) return {{}, e};
  }

  // The 4 MiB patch stays missing: a slow download of it gives time to watch.
  const Damage tbcDamage = {
      {"Data/patch-2.MPQ", "Data/koKR/patch-koKR.MPQ"},
      {"Data/patch.MPQ", "Data/koKR/locale-koKR.MPQ"},
      {{"Data/patch-9.MPQ", generated("Data/patch-9.MPQ", 20 * KiB, 9)},
       {"Data/koKR/speedhack.dll", "not a part of the game\n"}},
  };
  auto tbc = buildClient(data, "tbc", tbcFiles(), tbcDamage);
  if (!tbc.ok()) return {{}, tbc.err};
  if (largeFileMiB > 0) {
    auto large = serveLarge(LargeFilePath, static_cast<std::int64_t>(largeFileMiB) << 20, data.dataDir / "server" / "tbc",
                            "/files/tbc/");
    if (!large.ok()) return {{}, large.err};
    tbc.value.files.push_back(std::move(large.value));
    tbc.value.missingFiles.push_back(LargeFilePath);
  }
  data.clients["tbc"] = std::move(tbc.value);

  const Damage classicDamage = {
      {"_classic_/Data/patch-koKR-2.PAK", "_classic_/Fonts/2002.TTF"},
      {"_classic_/Data/patch-koKR.PAK", "data/data/data.000"},
      {{"_classic_/Data/patch-koKR-9.PAK", generated("_classic_/Data/patch-koKR-9.PAK", 12 * KiB, 9)},
       {"Proxy/hook.dll", "not a part of the game\n"}},
  };
  auto classic = buildClient(data, "classic", classicFiles(), classicDamage);
  if (!classic.ok()) return {{}, classic.err};
  data.clients["classic"] = std::move(classic.value);
  for (const char* sub : {"client-tbc", "client-classic"}) movePartials(kept / sub, data.dataDir / sub);
  (void)clearDir(kept);
  return {data, {}};
}

Result<ServedFile> stageUpdateFile(const fs::path& dataDir, const fs::path& source) {
  ServedFile f;
  f.filePath = "Quorvane.exe";
  f.fileType = "exe";
  f.description = "런처";
  f.urlPath = "/files/launcher/Quorvane.exe";
  f.disk = dataDir / "server" / "launcher" / "Quorvane.exe";

  std::ifstream in(source, std::ios::binary);
  if (!in) return {{}, Error("cannot read update file " + source.string())};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {{}, Error("cannot read update file " + source.string())};
  f.size = static_cast<std::int64_t>(bytes.size());
  f.sha256 = sha256Hex(bytes);
  if (Error e = writeFile(f.disk, bytes, true)) return {{}, e};
  return {f, {}};
}

Result<ServedFile> signUpdateFile(const ServedFile& update, const std::string& version, const fs::path& privateKey) {
  std::ifstream in(privateKey, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty()) return {{}, Error("cannot read key " + privateKey.string())};
  auto text = signing::signUpdate(pem, version, update.sha256);
  if (!text.ok()) return {{}, text.err};
  ServedFile sig;
  sig.filePath = update.filePath + ".sig";
  sig.fileType = "sig";
  sig.urlPath = update.urlPath + ".sig";
  sig.disk = update.disk.string() + ".sig";
  sig.size = static_cast<std::int64_t>(text.value.size());
  sig.sha256 = sha256Hex(text.value);
  if (Error e = writeFile(sig.disk, text.value, true)) return {{}, e};
  return {sig, {}};
}

}  // namespace qv::devserver
