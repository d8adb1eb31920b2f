// The integrity scan over a generated game folder of a few thousand files
// (about 2 GB, every file below the hash limit, warm cache), next to one
// core's raw SHA-256 speed (in memory, this process), sha256sum and
// `openssl dgst -sha256` over the same files, in one run. The scan runs
// hashing on the calling thread only (as it did before it had helpers), with
// the thread count it chooses for the folder, and with one per core; the
// first scan in the process is timed on its own, and the reading alone shows
// what the system's copy leaves for the hashing.
//
//   bench_scan [--dir /tmp/qv-bench-scan] [--files 3000] [--total-mb 2048] [--runs 3]
//
// The folder and its manifest are generated on the first run and reused.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/hash.hpp"
#include "timing.hpp"
#include "xorshift.hpp"
#include "launcher/verify.hpp"
#include "platform/regular_file.hpp"

namespace fs = std::filesystem;
using qv::bench::bestSeconds;
using qv::api::FileEntry;

namespace {

struct Options {
  fs::path dir = "/tmp/qv-bench-scan";
  int files = 3000;
  std::int64_t totalMB = 2048;
  int runs = 3;
};

using qv::bench::XorShift;

std::vector<FileEntry> generate(const Options& o) {
  const fs::path game = o.dir / "game";
  fs::remove_all(o.dir);
  fs::create_directories(game);
  XorShift rng{0x9E3779B97F4A7C15ull};
  const std::int64_t total = o.totalMB * 1024 * 1024;
  const std::int64_t mean = total / o.files;
  std::vector<FileEntry> manifest;
  std::vector<char> buf(1 << 20);
  std::int64_t written = 0;
  for (int i = 0; i < o.files; ++i) {
    // Sizes spread from a few KB to twice the mean; the last file takes the rest.
    std::int64_t size = i + 1 == o.files ? std::max<std::int64_t>(total - written, 1)
                                         : 4096 + static_cast<std::int64_t>(rng.next() % (2 * mean));
    size = std::min<std::int64_t>(size, qv::launcher::HashSizeLimit - 1);
    FileEntry e;
    e.FilePath = "Data/dir" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".mpq";
    const fs::path path = game / e.FilePath;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    qv::launcher::Sha256 sha;
    for (std::int64_t left = size; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size()));
      for (std::size_t k = 0; k < n; k += 8) {
        const std::uint64_t v = rng.next();
        std::memcpy(buf.data() + k, &v, std::min<std::size_t>(8, n - k));
      }
      out.write(buf.data(), static_cast<std::streamsize>(n));
      sha.update(buf.data(), n);
      left -= static_cast<std::int64_t>(n);
    }
    e.FileSize = size;
    e.FileHash = sha.hexDigest();
    manifest.push_back(e);
    written += size;
  }
  std::ofstream m(o.dir / "manifest.tsv");
  for (const FileEntry& e : manifest) m << e.FilePath << '\t' << e.FileSize << '\t' << e.FileHash << '\n';
  std::ofstream list(o.dir / "files.lst", std::ios::binary);
  for (const FileEntry& e : manifest) list << e.FilePath << '\0';
  return manifest;
}

std::vector<FileEntry> loadManifest(const Options& o) {
  std::vector<FileEntry> manifest;
  std::ifstream in(o.dir / "manifest.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    FileEntry e;
    std::string size;
    std::getline(f, e.FilePath, '\t');
    std::getline(f, size, '\t');
    std::getline(f, e.FileHash);
    e.FileSize = std::stoll(size);
    manifest.push_back(e);
  }
  return manifest;
}

// The command runs in the game folder; its output is thrown away.
void run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) {
    std::cerr << "command failed: " << command << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") o.dir = argv[i + 1];
    else if (a == "--files") o.files = std::atoi(argv[i + 1]);
    else if (a == "--total-mb") o.totalMB = std::atoll(argv[i + 1]);
    else if (a == "--runs") o.runs = std::atoi(argv[i + 1]);
  }
  std::vector<FileEntry> manifest = fs::exists(o.dir / "manifest.tsv") ? loadManifest(o) : std::vector<FileEntry>{};
  if (static_cast<int>(manifest.size()) != o.files) {
    std::cout << "generating " << o.files << " files, " << o.totalMB << " MB in " << o.dir << " ...\n";
    manifest = generate(o);
  }
  std::int64_t bytes = 0;
  for (const FileEntry& e : manifest) bytes += e.FileSize;
  const fs::path game = o.dir / "game";
  const std::string inGame = "cd '" + game.string() + "' && xargs -0 -a '" + (o.dir / "files.lst").string() + "' ";

  // Warm the page cache and check the folder is clean. The first scan in a
  // process is timed on its own: what a player's first check meets (buffers
  // the allocator has not handed out before).
  run(inGame + "cat > /dev/null");
  qv::Result<std::vector<qv::launcher::FileProblem>> first;
  const double firstScan = bestSeconds(1, [&] { first = qv::launcher::FindProblems(game, manifest, {}, "tbc"); });
  if (!first.value.empty()) {
    std::cerr << "unexpected findings: " << first.value.size() << "\n";
    return 1;
  }

  const auto scanWith = [&](int hashers) {
    return bestSeconds(o.runs, [&] {
      (void)qv::launcher::FindProblems(game, manifest, {}, "tbc", {}, qv::launcher::ScanThreads{hashers, {}});
    });
  };
  const int chosen = qv::launcher::hashThreadsFor(game);
  const int perCore = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));

  // One core's raw SHA-256: 64 MiB in memory, hashed 8 times.
  std::vector<unsigned char> block(64 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + (i >> 13));
  const double rawBytes = 8.0 * static_cast<double>(block.size());
  const double raw = bestSeconds(o.runs, [&] {
    qv::launcher::Sha256 sha;
    for (int i = 0; i < 8; ++i) sha.update(block.data(), block.size());
    (void)sha.hexDigest();
  });

  // What the system's copy out of the page cache costs alone: every file
  // read through the scan's buffer, nothing hashed. A thread that hashes
  // pays it on top of SHA-256, so raw / (raw + copy) bounds one thread.
  const double copy = bestSeconds(o.runs, [&] {
    qv::launcher::ReadBuffer buf;
    for (const FileEntry& e : manifest) {
      qv::platform::RegularFile file = qv::platform::RegularFile::open(game / e.FilePath);
      while (file.isOpen()) {
        const auto n = file.read(buf.data(), buf.size());
        if (!n.ok() || n.value == 0) break;
      }
    }
  });

  const double scan1 = scanWith(1);
  const double scanChosen = scanWith(chosen);
  const double scanCores = scanWith(perCore);
  const double sum = bestSeconds(o.runs, [&] { run(inGame + "sha256sum > /dev/null"); });
  const double dgst = bestSeconds(o.runs, [&] { run(inGame + "openssl dgst -sha256 > /dev/null"); });

  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const double rawMBs = rawBytes / (1024.0 * 1024.0) / raw;
  std::printf("%zu files, %.0f MiB, best of %d, warm cache; %s\n", manifest.size(), mb, o.runs,
              chosen == 1 ? "the folder's disk reports itself rotational or one core" : "not rotational");
  std::printf("%-36s %8.3f s %8.0f MiB/s\n", "raw SHA-256, one core (8 x 64 MiB)", raw, rawMBs);
  const auto line = [&](const std::string& name, double t) {
    std::printf("%-36s %8.3f s %8.0f MiB/s  x raw %.2f  / sha256sum %.2f  / openssl dgst %.2f\n", name.c_str(), t,
                mb / t, mb / t / rawMBs, t / sum, t / dgst);
  };
  const double rawAll = mb / rawMBs;
  std::printf("%-36s %8.3f s %8.0f MiB/s  bound a thread %.2f, two %.2f x raw\n", "reading alone (the system's copy)",
              copy, mb / copy, rawAll / (rawAll + copy), 2 * rawAll / (rawAll + copy));
  line("FindProblems, first in the process", firstScan);
  line("FindProblems, 1 thread (as before)", scan1);
  line("FindProblems, " + std::to_string(chosen) + " chosen", scanChosen);
  line("FindProblems, " + std::to_string(perCore) + " (one per core)", scanCores);
  std::printf("%-36s %8.3f s %8.0f MiB/s\n", "sha256sum", sum, mb / sum);
  std::printf("%-36s %8.3f s %8.0f MiB/s\n", "openssl dgst -sha256", dgst, mb / dgst);
  return 0;
}
