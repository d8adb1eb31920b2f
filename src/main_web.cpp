// quorvane-web: the launcher's backend and page over loopback HTTP, for
// browsers, the demo and black-box tests. `quorvane-web [--port N]`.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "config/settings.hpp"
#include "platform/instance_lock.hpp"
#include "shell/web/web_shell.hpp"

namespace {

bool parsePort(int argc, char** argv, unsigned& port) {
  port = 18380;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    if (a == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (a.rfind("--port=", 0) == 0) {
      value = a.substr(7);
    } else {
      return false;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v > 65535) return false;
    port = static_cast<unsigned>(v);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qv::config::InitSettingsPath();
  unsigned port = 0;
  if (!parsePort(argc, argv, port)) {
    std::fprintf(stderr, "usage: quorvane-web [--port N]\n");
    return 2;
  }
  auto lock = qv::platform::InstanceLock::acquire();
  if (!lock) return 0;

  qv::app::App app;
  qv::shell::WebShell shell(app, static_cast<std::uint16_t>(port));
  shell.handleSignals();
  qv::Error err = shell.run();
  if (err) std::fprintf(stderr, "실행 오류: %s\n", err.message().c_str());
  return 0;
}
