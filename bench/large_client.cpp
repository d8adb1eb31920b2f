// VerifyFiles over a large client: a game folder of many small files (a
// Classic client with many addons and interface files, a few larger ones
// among them), its manifest served by the fake server on the build's server
// address, next to `find ... -type f -print0 | xargs -0 sha256sum` over the
// same folder (warm cache both), for several folder sizes so that growth per
// file shows. Also the process's peak resident size above idle during one
// VerifyFiles (the peak is reset through /proc/self/clear_refs).
//
//   bench_large_client [--dir /dev/shm/qv-bench-client] [--counts 10000,30000,100000] [--runs 3]
//
// The default folder is on tmpfs, which the scan takes for a solid-state
// disk (one hashing thread a core); the folders are generated on the first
// run and reused. The fake server runs in a child process so that its copy
// of the manifest is not counted. Needs the build's server address on
// loopback (the default, 127.0.0.1:18379).
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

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

#include "app/app.hpp"
#include "config/constants.hpp"
#include "fakes/fake_server.hpp"
#include "launcher/hash.hpp"
#include "launcher/verify.hpp"
#include "xorshift.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using qv::bench::bestSeconds;

namespace {

struct Options {
  fs::path dir = "/dev/shm/qv-bench-client";
  std::vector<int> counts = {10000, 30000, 100000};
  int runs = 3;
};

using qv::bench::XorShift;

std::string jsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The folder `dir/<n>/game` and `dir/<n>/manifest.json`. Addon files of 1 to
// 8 KiB in folders of 40, one file in 50 a texture of 64 to 512 KiB, and a
// few game data files of 4 MiB.
void generate(const fs::path& base, int n, int port) {
  const fs::path game = base / "game";
  fs::remove_all(base);
  fs::create_directories(game);
  XorShift rng{0x2545F4914F6CDD1Dull + static_cast<std::uint64_t>(n)};
  std::ostringstream json;
  json << R"({"success":true,"files":[)";
  std::vector<char> buf;
  for (int i = 0; i < n; ++i) {
    std::string rel;
    std::size_t size;
    std::string type = "addon";
    if (i < 4) {
      rel = "_classic_/Data/data.00" + std::to_string(i);
      size = 4 << 20;
      type = "data";
    } else if (i % 50 == 0) {
      rel = "_classic_/Interface/AddOns/Addon" + std::to_string(i / 40) + "/Textures/Art" + std::to_string(i) + ".blp";
      size = (64 << 10) + rng.next() % (448 << 10);
    } else {
      rel = "_classic_/Interface/AddOns/Addon" + std::to_string(i / 40) + "/Modules/Module" + std::to_string(i) + ".lua";
      size = 1024 + rng.next() % (7 << 10);
    }
    buf.resize(size);
    for (std::size_t k = 0; k < size; k += 8) {
      const std::uint64_t v = rng.next();
      std::memcpy(buf.data() + k, &v, std::min<std::size_t>(8, size - k));
    }
    const fs::path path = game / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(size));
    qv::launcher::Sha256 sha;
    sha.update(buf.data(), size);
    if (i > 0) json << ',';
    json << R"({"file_path":")" << jsonEscape(rel) << R"(","file_hash":")" << sha.hexDigest()
         << R"(","file_size":)" << size << R"(,"file_type":")" << type << R"(","is_critical":)" << (i < 4 ? 1 : 0)
         << R"(,"download_url":"http://127.0.0.1:)" << port << "/ashveil/files/classic/" << jsonEscape(rel)
         << R"(","description":""})";
  }
  json << R"(],"total_files":)" << n << R"(,"critical_files":4})";
  std::ofstream(base / "manifest.json", std::ios::binary) << json.str();
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The fake server in a child process, serving the manifest of `base` and a
// few exclusion patterns until it is killed.
pid_t startServer(const fs::path& base, int port) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the bench, however it ends
  const std::string api = qv::config::APIBasePath;
  qv::fakes::FakeServer server(port);
  server.on(api + "/file_integrity.php?action=get_file_list", qv::fakes::Reply::json(readAll(base / "manifest.json")));
  server.on(api + "/file_integrity.php?action=get_exclude_patterns",
            qv::fakes::Reply::json(R"({"success":true,"patterns":[{"path_pattern":"_classic_/WTF"},)"
                                   R"({"path_pattern":"_classic_/Cache"},{"path_pattern":"*.log"}],"total_patterns":3})"));
  for (;;) pause();
}

bool portOpen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// VmRSS or VmHWM of this process, KiB.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "command failed: " << command << "\n";
    std::exit(1);
  }
}

struct Row {
  int n;
  double verify, sum;
  long peakKiB;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") o.dir = argv[i + 1];
    else if (a == "--runs") o.runs = std::atoi(argv[i + 1]);
    else if (a == "--counts") {
      o.counts.clear();
      std::istringstream in(argv[i + 1]);
      for (std::string c; std::getline(in, c, ',');) o.counts.push_back(std::atoi(c.c_str()));
    }
  }
  const std::string domain = qv::config::ServerDomain;
  const auto colon = domain.rfind(':');
  const int port = colon == std::string::npos ? 80 : std::atoi(domain.c_str() + colon + 1);
  if (domain.rfind("127.0.0.1:", 0) != 0 || std::string(qv::config::ServerScheme) != "http") {
    std::cerr << "the build's server address is not http on loopback: " << domain << "\n";
    return 1;
  }

  std::vector<Row> rows;
  for (const int n : o.counts) {
    const fs::path base = o.dir / std::to_string(n);
    if (!fs::exists(base / "manifest.json")) {
      std::cout << "generating " << n << " files in " << base << " ...\n" << std::flush;
      generate(base, n, port);
    }
    const fs::path game = base / "game";
    const pid_t server = startServer(base, port);
    for (int i = 0; i < 200 && !portOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string sumCommand =
        "find '" + game.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
    run("find '" + game.string() + "' -type f -print0 | xargs -0 cat > /dev/null");

    qv::app::App app;
    const auto verify = [&] {
      auto r = app.VerifyFiles(game, "classic");
      if (r.TotalFiles != n || !r.Problems || !r.Problems->empty()) {
        std::cerr << "unexpected result: " << r.TotalFiles << " files, "
                  << (r.Problems ? r.Problems->size() : 0) << " problems\n";
        std::exit(1);
      }
    };
    // The peak of the first call, before the timed ones, so that what an
    // earlier call left in the allocator's free lists does not hide it.
    malloc_trim(0);
    const long idle = statusKiB("VmRSS:");
    resetPeak();
    verify();
    const long peak = statusKiB("VmHWM:") - idle;

    const double v = bestSeconds(o.runs, verify);
    const double s = bestSeconds(o.runs, [&] { run(sumCommand); });
    rows.push_back({n, v, s, peak});
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
  }

  std::printf("VerifyFiles (classic, %d hashing threads) vs find | xargs sha256sum, best of %d, warm cache\n",
              qv::launcher::hashThreadsFor(o.dir), o.runs);
  std::printf("%8s %10s %10s %6s %10s %10s %12s %10s %10s\n", "files", "verify s", "sha256sum s", "ratio",
              "us/file", "sum us/f", "peak MiB", "B/entry", "us/f x");
  const double firstPerFile = rows.empty() ? 0 : rows.front().verify / rows.front().n;
  for (const Row& r : rows) {
    const double perFile = r.verify / r.n;
    std::printf("%8d %10.3f %10.3f %6.2f %10.1f %10.1f %12.1f %10.0f %10.2f\n", r.n, r.verify, r.sum,
                r.verify / r.sum, perFile * 1e6, r.sum / r.n * 1e6, r.peakKiB / 1024.0,
                r.peakKiB * 1024.0 / r.n, perFile / firstPerFile);
  }
  return 0;
}
