// One received piece's way from the socket to the disk to its progress event,
// for several receive buffer sizes: a large download through downloadFile (hash read
// back behind the writer) without progress reports, then with the event the
// app makes of each report (its JSON and the event-stream frame the browser
// shell queues), next to `curl -o` of the same URL, in one run.
//
//   bench_piece_path [--dir /tmp/qv-bench-download] [--size-mb 512] [--buffers-kib 16,64,256,1024] [--runs 3]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_server.hpp"
#include "launcher/download.hpp"
#include "launcher/hash.hpp"
#include "launcher/repair.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using qv::bench::bestSeconds;
using Json = nlohmann::json;

namespace {

// What App and the browser shell do for each report on the download's thread.
std::string eventFrame(std::int64_t got, std::int64_t total, const std::string& file) {
  const Json data = {{"downloaded", got}, {"total", total}, {"file", file}};
  return "event: repair:progress\ndata: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--serve") return qv::bench::serveFiles(argv[2], argv[3]);

  fs::path dir = "/tmp/qv-bench-download";
  std::int64_t sizeMB = 512;
  std::string piecesArg = "16,64,256,1024";
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--size-mb") sizeMB = std::atoll(argv[i + 1]);
    else if (a == "--buffers-kib") piecesArg = argv[i + 1];
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  std::vector<std::size_t> piecesKiB;
  std::stringstream ss(piecesArg);
  for (std::string part; std::getline(ss, part, ',');) piecesKiB.push_back(std::strtoull(part.c_str(), nullptr, 10));

  const fs::path source = dir / "source";
  const fs::path game = dir / "game";
  fs::create_directories(source);
  fs::create_directories(game);
  const std::string name = std::to_string(sizeMB) + ".bin";
  qv::bench::generate(source / name, sizeMB * 1024 * 1024);
  const qv::bench::FileServer server(source, dir / "port");

  qv::api::FileEntry entry;
  entry.FilePath = "Data/" + name;
  entry.FileSize = sizeMB * 1024 * 1024;
  entry.DownloadURL = server.base() + name;
  entry.FileHash = qv::launcher::HashFile(source / name).value;
  std::stop_source stop;

  const std::string out = (game / "curl.bin").string();
  const double curl = bestSeconds(runs, [&] {
    const std::string cmd = "curl -s -o '" + out + "' '" + entry.DownloadURL + "'";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
  });
  fs::remove(out);

  std::printf("%zd MiB; curl -o %.3f s\n", static_cast<ssize_t>(sizeMB), curl);
  std::printf("%-10s %8s %12s %12s %14s %12s %12s\n", "buffer KiB", "pieces", "no events s", "events s",
              "µs per event", "/ curl", "frame bytes");
  for (std::size_t kib : piecesKiB) {
    qv::launcher::HttpClient client = qv::launcher::runClient();
    client.bufferSize = kib * 1024;
    long pieces = 0;
    std::size_t frameBytes = 0;
    const qv::launcher::ProgressCallback count = [&](std::int64_t, std::int64_t, const std::string&) { ++pieces; };
    const qv::launcher::ProgressCallback event = [&](std::int64_t got, std::int64_t total, const std::string& file) {
      frameBytes += eventFrame(got, total, file).size();
    };
    const auto run = [&](const qv::launcher::ProgressCallback& progress) {
      return bestSeconds(runs, [&] {
        const qv::Error err = qv::launcher::downloadFile(stop.get_token(), client, game, progress, entry);
        if (err) {
          std::cerr << "download failed: " << err.message() << "\n";
          std::exit(1);
        }
      });
    };
    const double quiet = run(count);
    pieces /= runs;
    const double withEvents = run(event);
    frameBytes /= static_cast<std::size_t>(runs);
    std::printf("%-10zu %8ld %12.3f %12.3f %14.2f %12.2f %12zu\n", kib, pieces, quiet, withEvents,
                pieces > 0 ? (withEvents - quiet) * 1e6 / static_cast<double>(pieces) : 0.0, withEvents / curl,
                frameBytes);
    fs::remove(game / entry.FilePath);
  }
  // The event's own cost, without the download around it.
  constexpr int kEvents = 200000;
  std::size_t sink = 0;
  const double alone = bestSeconds(runs, [&] {
    for (int i = 0; i < kEvents; ++i) sink += eventFrame(i * 16384LL, entry.FileSize, entry.FilePath).size();
  });
  std::printf("event JSON and frame alone: %.2f µs each (%zu bytes made)\n", alone * 1e6 / kEvents, sink);
  return 0;
}
