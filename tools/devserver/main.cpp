// quorvane-devserver: the demo API server the launcher's default build talks to.
//   quorvane-devserver [--port N] [--data DIR] [--api-key KEY]
//                      [--offer-update VERSION [--update-file PATH] [--update-sign-key KEY.pem]] [--download-rate KIB]
//                      [--large-file MIB] [--crowd N]
//   quorvane-devserver --control [--port N] [SWITCH=VALUE... | reset]
// The second form turns the switches of a running server and prints them.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "devserver/dev_server.hpp"
#include "devserver/world.hpp"
#include "platform/own_process.hpp"

#ifndef QUORVANE_DEVSERVER_API_KEY
#error "QUORVANE_DEVSERVER_API_KEY must come from the build"
#endif

namespace {

namespace fs = std::filesystem;
using qv::devserver::Options;

void usage() {
  std::fprintf(stderr,
               "usage: quorvane-devserver [--port N] [--data DIR] [--api-key KEY]\n"
               "                          [--offer-update VERSION [--update-file PATH] [--update-sign-key KEY.pem]] [--download-rate KIB]\n"
               "                          [--large-file MIB] [--crowd N] [--files-base URL]\n"
               "       quorvane-devserver --control [--port N] [SWITCH=VALUE... | reset]\n"
               "switches: status=online|maintenance|offline slow=MS rate=KIB drop=on|off wrong-hash=on|off\n"
               "          html=on|off error500=on|off\n"
               "--large-file MIB: the tbc set also lists Data/large.MPQ of MIB MiB, missing from its demo folder\n"
               "--crowd N: N more friends of the demo account, for a long friends list\n"
               "--files-base URL: download URLs name URL instead (a web server serving DATA/server/ at /files/)\n");
}

bool parsePort(const std::string& value, std::uint16_t& port) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// --control: asks the running server on loopback; with no switches it only
// shows them. Exit 0 when the server took every switch.
int runControl(int argc, char** argv) {
  std::uint16_t port = qv::devserver::DefaultPort;
  httplib::Params settings;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      if (!parsePort(argv[++i], port)) return usage(), 2;
    } else if (a.rfind("--port=", 0) == 0) {
      if (!parsePort(a.substr(7), port)) return usage(), 2;
    } else if (a == "reset") {
      settings.emplace("reset", "");
    } else if (const auto eq = a.find('='); eq != std::string::npos && eq > 0) {
      settings.emplace(a.substr(0, eq), a.substr(eq + 1));
    } else {
      return usage(), 2;
    }
  }
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  const std::string path = qv::devserver::ControlPath;
  auto res = settings.empty() ? client.Get(path) : client.Post(path + "?" + httplib::detail::params_to_query_str(settings));
  if (!res) {
    std::fprintf(stderr, "quorvane-devserver: no demo server answers on 127.0.0.1:%u\n", static_cast<unsigned>(port));
    return 1;
  }
  std::printf("%s\n", res->body.c_str());
  return res->status == 200 ? 0 : 1;
}

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    const auto take = [&](const char* name) {
      const std::string flag = name;
      if (a == flag && i + 1 < argc) {
        value = argv[++i];
        return true;
      }
      if (a.rfind(flag + "=", 0) == 0) {
        value = a.substr(flag.size() + 1);
        return true;
      }
      return false;
    };
    if (take("--port")) {
      if (!parsePort(value, o.port)) return false;
    } else if (take("--data")) {
      if (value.empty()) return false;
      o.dataDir = value;
    } else if (take("--api-key")) {
      if (value.empty()) return false;  // an empty key would let any request in
      o.apiKey = value;
    } else if (take("--offer-update")) {
      if (value.empty()) return false;
      o.offerUpdate = value;
    } else if (take("--download-rate")) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v == 0 || v > 1024 * 1024) return false;
      o.downloadRate = static_cast<std::size_t>(v) * 1024;
    } else if (take("--large-file")) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v == 0 || v > 64 * 1024) return false;
      o.largeFileMiB = static_cast<std::size_t>(v);
    } else if (take("--crowd")) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v == 0 || v > 1000) return false;
      o.crowd = static_cast<int>(v);
    } else if (take("--files-base")) {
      if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) return false;
      while (!value.empty() && value.back() == '/') value.pop_back();
      o.filesBase = value;
    } else if (take("--update-file")) {
      if (value.empty()) return false;
      o.updateFile = value;
    } else if (take("--update-sign-key")) {
      if (value.empty()) return false;
      o.updateSignKey = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--control") return runControl(argc, argv);
  const fs::path exeDir = qv::platform::exeDir();
  Options o;
  o.apiKey = QUORVANE_DEVSERVER_API_KEY;
  o.dataDir = exeDir / "devserver-data";
  o.logRequests = true;
  // The update is a copy of this build's launcher, so installing it is harmless.
  o.updateFile = exeDir / "quorvane";
  if (!parseArgs(argc, argv, o)) {
    usage();
    return 2;
  }

  // Block the stop signals before any thread starts; main waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  qv::devserver::DevServer server(o);
  if (qv::Error err = server.start()) {
    std::fprintf(stderr, "quorvane-devserver: %s\n", err.message().c_str());
    return 1;
  }

  const auto& data = server.data();
  std::printf("data folder: %s\n", data.dataDir.string().c_str());
  const auto join = [](const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += (out.empty() ? "" : ", ") + p;
    return out;
  };
  for (const auto& [type, set] : data.clients) {
    std::printf("demo %s game folder: %s (missing %s; changed %s; foreign %s)\n", type.c_str(),
                set.clientDir.string().c_str(), join(set.missingFiles).c_str(), join(set.changedFiles).c_str(),
                join(set.foreignFiles).c_str());
  }
  for (const auto& login : qv::devserver::demoLogins()) {
    std::printf("demo account: %s / %s (%s)\n", login.username, login.password, login.kind);
  }
  std::printf("switches: quorvane-devserver --control --port %u status=maintenance (see the README)\n",
              static_cast<unsigned>(server.port()));
  if (!o.offerUpdate.empty()) std::printf("offering launcher update %s\n", o.offerUpdate.c_str());
  std::printf("demo server on http://127.0.0.1:%u/\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  return 0;
}
