#include "shell/edge/edge_shell.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/path_text.hpp"
#include "logger/logger.hpp"
#include "platform/desktop_open.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows_text/edge_command.hpp"
#include "shell/web/web_shell.hpp"
#include "shell/window_pulse.hpp"

namespace qv::shell {
namespace {

namespace win = platform::windows;

// Added to the page's runtime: what a browser offers on a page and the
// launcher's window does not have. No context menu; nothing dropped onto the
// page (a dropped file would replace the page with itself); no zoom.
constexpr const char* kWindowRuntimeJs = R"JS((() => {
  const refuse = (e) => { e.preventDefault(); };
  window.addEventListener('contextmenu', refuse, true);
  for (const type of ['dragenter', 'dragover', 'drop']) {
    window.addEventListener(type, (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
    }, true);
  }
  window.addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); }, { capture: true, passive: false });
  window.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && ['+', '-', '=', '0'].includes(e.key)) e.preventDefault();
  }, true);
})();)JS";

// Edge's place: the first candidate that is a file.
std::filesystem::path findEdge() {
  win::EdgeLocations where;
  where.appPathMachine = utf8Of(platform::registeredAppPath("msedge.exe", true));
  where.appPathUser = utf8Of(platform::registeredAppPath("msedge.exe", false));
  where.programFilesX86 = utf8Of(platform::environmentPath("ProgramFiles(x86)"));
  where.programFiles = utf8Of(platform::environmentPath("ProgramFiles"));
  for (const auto& candidate : win::edgeCandidates(where)) {
    const std::filesystem::path p = pathFromUtf8(candidate);
    if (platform::isFileAt(p)) return p;
  }
  return {};
}

// What the watcher, the page's reports and the dialog share with the run;
// outlives it, since the watcher may still be waiting when the run has
// ended another way.
struct Run {
  std::mutex mu;
  std::condition_variable changed;  // a page report, or the run's end
  WebShell* web = nullptr;          // null once run() has returned
  std::shared_ptr<platform::WatchedProcess> edge;
  std::optional<WindowPulse> pulse;  // while the window is Edge's

  void stop() {
    std::lock_guard lock(mu);
    if (web) web->stop();
  }
  void pageEvent(WebShell::PageEvent e) {
    const auto now = WindowPulse::Clock::now();
    {
      std::lock_guard lock(mu);
      if (!pulse) return;
      switch (e) {
        case WebShell::PageEvent::StartKeyUsed: pulse->keyUsed(now); break;
        case WebShell::PageEvent::StreamOpened: pulse->streamOpened(now); break;
        case WebShell::PageEvent::StreamClosed: pulse->streamClosed(now); break;
      }
    }
    changed.notify_all();
  }
};

// How often the watcher looks whether the Edge it started has ended.
constexpr auto kEdgePoll = std::chrono::milliseconds(250);

// Follows the Edge window by its page until it has closed (true) or has
// shown no page in time (false).
bool followWindow(const std::shared_ptr<Run>& run, platform::WatchedProcess& edge) {
  bool edgeEnded = false;
  std::unique_lock lock(run->mu);
  for (;;) {
    if (!run->web) return true;  // the run has ended another way
    const auto now = WindowPulse::Clock::now();
    if (!edgeEnded && edge.waitForExit(std::chrono::milliseconds(0))) {
      edgeEnded = true;
      run->pulse->browserEnded(now);
      if (run->pulse->handedOver()) {
        logger::Info("Edge가 화면 전에 끝났습니다: 실행 중인 Edge가 창을 넘겨받았는지 기다립니다");
      }
    }
    const auto verdict = run->pulse->judge(now);
    if (verdict.state == WindowPulse::State::Closed) {
      logger::Info("Edge 창이 닫혔습니다");
      run->pulse.reset();
      return true;
    }
    if (verdict.state == WindowPulse::State::NoPage) {
      run->pulse.reset();
      return false;
    }
    if (edgeEnded && !verdict.recheckAt) {
      run->changed.wait(lock);
    } else {
      auto until = edgeEnded ? *verdict.recheckAt : now + kEdgePoll;
      if (verdict.recheckAt) until = std::min(until, *verdict.recheckAt);
      run->changed.wait_until(lock, until);
    }
  }
}

// Shows the page, waits until the user is done with it, then stops the run.
void watch(const std::shared_ptr<Run>& run, app::App& app, const EdgeShellOptions& options,
           const std::string& startUrl) {
  // The log file is open once startup has run.
  app.awaitStartup();
  const std::filesystem::path edge = options.edgeProgram.empty() ? findEdge() : options.edgeProgram;
  bool shown = false;
  if (!edge.empty()) {
    const std::string profile = win::edgeProfileDir(utf8Of(platform::localAppDataDir()));
    platform::WatchOptions how;
    // Not ours: a working folder is held open, and ours is the game folder.
    how.workingDir = edge.parent_path();
    how.endWithUs = true;
    {
      std::lock_guard lock(run->mu);
      run->pulse.emplace(WindowPulse::Clock::now(), options.pageWait);
    }
    auto started = platform::WatchedProcess::start(edge, win::edgeArguments(startUrl, profile), how);
    if (started.ok()) {
      logger::Info("Edge 창: %s", utf8Of(edge));
      if (started.value->unbound()) logger::Warn("Edge가 런처와 함께 끝나지 않습니다: %v", started.value->unbound());
      std::shared_ptr<platform::WatchedProcess> process(std::move(started.value));
      {
        std::lock_guard lock(run->mu);
        run->edge = process;
      }
      shown = followWindow(run, *process);
      if (!shown) {
        logger::Warn("Edge 창에 런처 화면이 %d초 안에 열리지 않았습니다",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(options.pageWait).count()));
        process->end();
      }
    } else {
      std::lock_guard lock(run->mu);
      run->pulse.reset();
      logger::Warn("Edge 실행 실패: %v", started.err);
    }
  } else {
    logger::Warn("Edge를 찾을 수 없습니다");
  }
  if (!shown) {
    // The default browser shows the page; this box stands for the window.
    if (platform::openWithDesktop(startUrl)) {
      platform::showMessage(win::EdgeMissingTitle, win::NoBrowserText);
    } else {
      platform::showMessage(win::EdgeMissingTitle, win::EdgeMissingText);
    }
  }
  run->stop();
}

}  // namespace

Error runEdgeShell(app::App& app, const EdgeShellOptions& options) {
  auto run = std::make_shared<Run>();
  WebShell web(app, 0);
  run->web = &web;
  web.addToRuntime(kWindowRuntimeJs);
  web.onChooseFolder([run](const std::string& title) -> std::string {
    // Owned by the Edge window, so it shows in front of it.
    std::shared_ptr<platform::WatchedProcess> edge;
    {
      std::lock_guard lock(run->mu);
      edge = run->edge;
    }
    auto picked = platform::pickFolder(title, edge ? edge->visibleWindow() : nullptr);
    if (!picked.ok()) {
      logger::Warn("폴더 선택 창 오류: %v", picked.err);
      return "";
    }
    return picked.value;
  });
  web.onPage([run](WebShell::PageEvent e) { run->pageEvent(e); });
  // The start address goes on Edge's command line and into its history: a
  // ticket good for the first page load only.
  web.onReady(
      [run, &app, options](const std::string& startUrl) {
        std::thread(watch, run, std::ref(app), options, startUrl).detach();
      },
      WebShell::StartAddress::WithTicket);
  Error err = web.run();
  {
    std::lock_guard lock(run->mu);
    run->web = nullptr;
  }
  run->changed.notify_all();
  return err;
}

}  // namespace qv::shell
