#include "shell/edge/edge_shell.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/path_text.hpp"
#include "logger/logger.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "platform/windows_text/edge_command.hpp"
#include "shell/web/web_shell.hpp"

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

// What the watcher and the dialog share with the run; outlives it, since
// the watcher may still be waiting when the run has ended another way.
struct Run {
  std::mutex mu;
  WebShell* web = nullptr;  // null once run() has returned
  std::shared_ptr<platform::WatchedProcess> edge;

  void stop() {
    std::lock_guard lock(mu);
    if (web) web->stop();
  }
  bool ended() {
    std::lock_guard lock(mu);
    return web == nullptr;
  }
};

// Shows the page, waits until the user is done with it, then stops the run.
void watch(const std::shared_ptr<Run>& run, app::App& app, const std::filesystem::path& edgeProgram,
           const std::string& startUrl) {
  // The log file is open once startup has run.
  app.awaitStartup();
  const std::filesystem::path edge = edgeProgram.empty() ? findEdge() : edgeProgram;
  if (!edge.empty()) {
    const std::string profile = win::edgeProfileDir(utf8Of(platform::localAppDataDir()));
    auto started = platform::WatchedProcess::start(edge, win::edgeArguments(startUrl, profile));
    if (started.ok()) {
      logger::Info("Edge 창: %s", utf8Of(edge));
      std::shared_ptr<platform::WatchedProcess> process(std::move(started.value));
      {
        std::lock_guard lock(run->mu);
        run->edge = process;
      }
      while (!process->waitForExit(std::chrono::milliseconds(250))) {
        if (run->ended()) return;
      }
      run->stop();
      return;
    }
    logger::Warn("Edge 실행 실패: %v", started.err);
  } else {
    logger::Warn("Edge를 찾을 수 없습니다");
  }
  // The default browser shows the page; this box stands for the window.
  if (platform::openWithDesktop(startUrl)) {
    platform::showMessage(win::EdgeMissingTitle, win::NoBrowserText);
  } else {
    platform::showMessage(win::EdgeMissingTitle, win::EdgeMissingText);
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
  const std::filesystem::path edgeProgram = options.edgeProgram;
  // The start address goes on Edge's command line and into its history: a
  // ticket good for the first page load only.
  web.onReady(
      [run, &app, edgeProgram](const std::string& startUrl) {
        std::thread(watch, run, std::ref(app), edgeProgram, startUrl).detach();
      },
      WebShell::StartAddress::WithTicket);
  Error err = web.run();
  {
    std::lock_guard lock(run->mu);
    run->web = nullptr;
  }
  return err;
}

}  // namespace qv::shell
