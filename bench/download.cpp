// One large file from a loopback server through downloadFile, next to
// `curl -o` from the same server, in one run, from two servers: the
// benchmark's own (cpp-httplib) and nginx, as players download from a real
// web server; and the launcher's peak memory
// during the download, for several file sizes. With the hash, downloadFile
// reads the temporary file back while it is written; the row "second pass"
// downloads without it and then hashes the finished file, which is what the
// check cost when it re-read the file after the download.
//
//   bench_download [--dir /tmp/qv-bench-download] [--sizes-mb 256,1024] [--runs 2]
//
// The servers run as processes of their own (this program started again
// with --serve, and nginx through bench/nginx.sh), so their memory is not
// counted. Source files are generated on the first run and reused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "file_server.hpp"
#include "launcher/download.hpp"
#include "launcher/hash.hpp"
#include "launcher/repair.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using qv::bench::bestTiming;
using qv::bench::Timing;

namespace {

long peakRssKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long currentRssKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Starts counting the peak afresh from the current size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--serve") return qv::bench::serveFiles(argv[2], argv[3]);

  fs::path dir = "/tmp/qv-bench-download";
  std::string sizesArg = "256,1024";
  int runs = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--sizes-mb") sizesArg = argv[i + 1];
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  std::vector<std::int64_t> sizesMB;
  std::stringstream ss(sizesArg);
  for (std::string part; std::getline(ss, part, ',');) sizesMB.push_back(std::atoll(part.c_str()));

  const fs::path source = dir / "source";
  const fs::path game = dir / "game";
  fs::create_directories(source);
  fs::create_directories(game);
  for (std::int64_t mb : sizesMB) qv::bench::generate(source / (std::to_string(mb) + ".bin"), mb * 1024 * 1024);

  const qv::bench::FileServer server(source, dir / "port");
  const qv::bench::NginxServer nginx(source);
  std::stop_source stop;
  const qv::launcher::HttpClient client = qv::launcher::runClient();
  std::printf("%-10s %-28s %9s %10s %9s %14s\n", "size", "method", "best s", "MiB/s", "CPU s", "peak RSS +KiB");
  for (const auto& [serverName, base] : {std::pair<std::string, std::string>{"bench server", server.base()},
                                         std::pair<std::string, std::string>{"nginx", nginx.base()}}) {
    std::printf("-- from %s\n", serverName.c_str());
    for (std::int64_t mb : sizesMB) {
      const std::string name = std::to_string(mb) + ".bin";
      qv::api::FileEntry e;
      e.FilePath = "Data/" + name;
      e.FileSize = mb * 1024 * 1024;
      e.DownloadURL = base + name;
      const auto digest = qv::launcher::HashFile(source / name);

      const auto download = [&](const qv::api::FileEntry& entry, long& peakDelta) {
        peakDelta = 0;
        return bestTiming(runs, [&] {
          const long idle = currentRssKB();
          resetPeak();
          const qv::Error err = qv::launcher::downloadFile(stop.get_token(), client, game, {}, entry);
          peakDelta = std::max(peakDelta, peakRssKB() - idle);
          if (err) {
            std::cerr << "download failed: " << err.message() << "\n";
            std::exit(1);
          }
        });
      };
      long peakPlain = 0, peakHashed = 0;
      const Timing plain = download(e, peakPlain);
      qv::api::FileEntry hashed = e;
      hashed.FileHash = digest.value;
      const Timing withHash = download(hashed, peakHashed);
      long peakSecond = 0;
      const Timing secondPass = bestTiming(runs, [&] {
        const long idle = currentRssKB();
        resetPeak();
        const qv::Error err = qv::launcher::downloadFile(stop.get_token(), client, game, {}, e);
        const auto again = qv::launcher::HashFile(game / e.FilePath);
        peakSecond = std::max(peakSecond, peakRssKB() - idle);
        if (err || !again.ok() || again.value != digest.value) {
          std::cerr << "download or hash failed\n";
          std::exit(1);
        }
      });
      const std::string out = (game / "curl.bin").string();
      const Timing curl = bestTiming(runs, [&] {
        const std::string cmd = "curl -s -o '" + out + "' '" + base + name + "'";
        if (std::system(cmd.c_str()) != 0) std::exit(1);
      });

      // The same check with the shell's tools: the bytes hashed as they pass,
      // never read back, with curl and sha256sum on a core each.
      const Timing curlHashed = bestTiming(runs, [&] {
        const std::string cmd = "curl -s '" + base + name + "' | tee '" + out + "' | sha256sum > /dev/null";
        if (std::system(cmd.c_str()) != 0) std::exit(1);
      });

      const double m = static_cast<double>(mb);
      const auto row = [&](const char* size, const char* method, const Timing& t, const std::string& peak) {
        std::printf("%-10s %-28s %9.3f %10.0f %9.3f %14s\n", size, method, t.wall, m / t.wall, t.cpu, peak.c_str());
      };
      row((std::to_string(mb) + " MiB").c_str(), "downloadFile, no hash", plain, std::to_string(peakPlain));
      row("", "downloadFile, hash checked", withHash, std::to_string(peakHashed));
      row("", "no hash, then second pass", secondPass, std::to_string(peakSecond));
      row("", "curl -o", curl, "-");
      row("", "curl | tee | sha256sum", curlHashed, "-");
      std::printf("%-10s ratio no hash / curl: %.2f, hash checked / curl: %.2f, second pass / curl: %.2f, "
                  "hash checked / curl | tee | sha256sum: %.2f\n",
                  "", plain.wall / curl.wall, withHash.wall / curl.wall, secondPass.wall / curl.wall,
                  withHash.wall / curlHashed.wall);
      fs::remove(game / "Data" / name);
      fs::remove(out);
    }
  }
  return 0;
}
