// One server API call against the fake server, next to the curl command line
// making the same request to the same server, in one run.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "config/constants.hpp"
#include "fakes/fake_server.hpp"

// Times a status request two ways: inside this process through GetServerStatus, and by starting a
// curl process for each iteration, so the curl figure also includes process start and exit. Both
// benchmarks use the single instance that server() builds on first use. They call it ahead of
// their timing loops, so building it is not measured.
extern char** environ;

namespace {

const char* kStatusReply =
    R"({"success":true,"status":"online","online":true,"maintenance":false,"online_players":123,)"
    R"("realm_name":"Ashveil","uptime":{"seconds":86400,"text":"1일"},"peak":{"all_time":999},)"
    R"("capacity":{"percent":42.5},"performance":{"avg_ping":30},"version":{"core":"r1"},"rates":{"exp":2}})";

qv::fakes::FakeServer& server() {
  // Built once and never deleted, so it outlives both benchmarks and no destructor runs at exit.
  static auto* s = [] {
    auto* fake = new qv::fakes::FakeServer();
    fake->on(std::string(qv::config::APIBasePath) + "/launcher_v2.php", qv::fakes::Reply::json(kStatusReply));
    return fake;
  }();
  return *s;
}

void BM_GetServerStatus(benchmark::State& state) {
  const qv::api::Endpoint endpoint{server().host(), qv::api::CallTimeout};
  for (auto _ : state) {
    auto r = qv::api::GetServerStatus(endpoint);
    // 123 is online_players in kStatusReply; change the two together.
    if (r.err || r.value.OnlinePlayers != 123) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetServerStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same GET with the same headers, by the curl program, its output discarded.
void BM_CurlCommandLine(benchmark::State& state) {
  const std::string url = server().url(std::string(qv::config::APIBasePath) + "/launcher_v2.php?action=server_status");
  const std::string key = std::string("X-Api-Key: ") + qv::config::APIKey;
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "--max-time", "15", "-H", key, url};
  std::vector<char*> argv;
  // These pointers refer to the strings in args, so args must stay unmodified while argv is in
  // use.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start curl");
      break;
    }
    int status = 0;
    // Waiting keeps curl's whole run inside the timed iteration and reaps the child.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
}
// Real time is needed because curl's work happens in another process, outside this thread's CPU
// time.
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
