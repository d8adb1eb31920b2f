// The window's probe (see gtk_probe.hpp). Built into quorvane-probe only, so
// the shipped window reads no arguments and carries none of this.
#include "shell/gtk/gtk_probe.hpp"

#include <glib-unix.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

namespace {

using Json = nlohmann::json;

constexpr gint64 kTickMs = 10;

// The page's side of the timeline, from its own clock: its first content
// (the starting page), the login view in the document, and the login view
// after its first frame.
constexpr const char* kTimelineJs = R"js((() => {
  const now = () => performance.timeOrigin + performance.now();
  const t = (window.qvTimeline = { navigation: performance.timeOrigin });
  const watch = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!t.firstContent && root && root.firstChild) t.firstContent = now();
    if (!t.loginView && document.getElementById('view-login')) {
      t.loginView = now();
      watch.disconnect();
      requestAnimationFrame(() => setTimeout(() => { t.loginPainted = now(); }, 0));
    }
  });
  watch.observe(document, { childList: true, subtree: true });
})();)js";

std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

double nowMs() { return static_cast<double>(g_get_real_time()) / 1000.0; }

class Probe : public WindowHooks {
 public:
  Probe(std::vector<std::string> steps, bool quitAfterProbe, bool loopStats, bool timeline, double processStartMs)
      : steps_(std::move(steps)),
        quitAfterProbe_(quitAfterProbe),
        loopStats_(loopStats),
        timeline_(timeline),
        processStartMs_(processStartMs) {}

  void reached(const char* stage) override {
    stamp(stage, std::string_view(stage) == "process-start" ? processStartMs_ : nowMs());
  }

  void addScripts(WebKitUserContentManager* content) override {
    if (!timeline_) return;
    WebKitUserScript* script = webkit_user_script_new(kTimelineJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  void windowBuilt(GtkWidget* window) override {
    window_ = window;
    // Connected after the window's own handler, which ends the main loop.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<Probe*>(data)->closed_ = true;
                     }),
                     this);
    if (timeline_) {
      g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<Probe*>(data)->reached("window-mapped");
                         return FALSE;
                       }),
                       this);
    }
  }

  void loadChanged(WebKitWebView* view, WebKitLoadEvent event) override {
    // The load starts once the web process is up and has the page.
    if (event == WEBKIT_LOAD_STARTED) reached("web-process-up");
    if (event == WEBKIT_LOAD_COMMITTED) reached("page-committed");
    if (event == WEBKIT_LOAD_FINISHED) reached("page-loaded");
    if (event == WEBKIT_LOAD_FINISHED && !steps_.empty() && !probed_) {
      probed_ = true;
      view_ = view;
      if (loopStats_) startLoopStats();
      probe();
    }
  }

  void evaluated() override {
    if (loopStats_) ++evaluations_;
  }

  void emitted(const std::string& name) override {
    if (!loopStats_) return;
    std::lock_guard lock(statsMu_);
    ++emitted_[name];
  }

  // __EmitBurst(id, before, after) emits `before` events "test:burst"
  // {id, n}, answers, then emits `after` more, all from one thread; the page
  // checks which side of its answer each one lands on.
  bool call(const std::string& name, const Json& args, app::ShellPort& port,
            const std::function<void(std::string)>& finish) override {
    if (name != "__EmitBurst" || !args.is_array() || args.size() != 3 ||
        !std::all_of(args.begin(), args.end(), [](const Json& a) { return a.is_number_integer(); })) {
      return false;
    }
    const auto id = args[0].get<std::int64_t>(), before = args[1].get<std::int64_t>(), after = args[2].get<std::int64_t>();
    for (std::int64_t n = 0; n < before + after; ++n) {
      if (n == before) finish(dumpJson({{"result", before}}));
      port.emitEvent("test:burst", {{"id", id}, {"n", n}});
    }
    if (after == 0) finish(dumpJson({{"result", before}}));
    return true;
  }

 private:
  // One stage of the start, on the wall clock the page's
  // `performance.timeOrigin` uses too.
  void stamp(const char* stage, double ms) const {
    if (!timeline_) return;
    std::printf("timeline: %s %.1f\n", stage, ms);
    std::fflush(stdout);
  }

  // A 10 ms tick on the main loop keeps the largest lateness (µs) since the
  // last report.
  void startLoopStats() {
    g_timeout_add(
        kTickMs,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Probe*>(data);
          const gint64 now = g_get_monotonic_time();
          if (p->lastTick_ != 0) p->longestStall_ = std::max(p->longestStall_, now - p->lastTick_ - kTickMs * 1000);
          p->lastTick_ = now;
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // What the main loop went through since the previous report.
  void reportLoopStats() {
    std::string events;
    {
      std::lock_guard lock(statsMu_);
      for (const auto& [name, count] : emitted_) events += " " + name + "=" + std::to_string(count);
      emitted_.clear();
    }
    std::printf("loop: longest stall %lld ms; emitted%s; %zu scripts evaluated\n",
                static_cast<long long>(longestStall_ / 1000), events.empty() ? " nothing" : events.c_str(),
                evaluations_);
    std::fflush(stdout);
    longestStall_ = 0;
    evaluations_ = 0;
  }

  // Consumes one line of what standard input has delivered; false if none yet.
  bool takeLine() {
    auto nl = input_.find('\n');
    if (nl == std::string::npos) return false;
    input_.erase(0, nl + 1);
    return true;
  }

  static gboolean onInput(gint fd, GIOCondition, gpointer data) {
    auto* p = static_cast<Probe*>(data);
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      p->input_.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      p->inputClosed_ = true;
    }
    if (!p->inputClosed_ && !p->takeLine()) return G_SOURCE_CONTINUE;
    p->probe();
    return G_SOURCE_REMOVE;
  }

  // The driver (say, a script taking a screenshot) sends a line when the next
  // step may start; with standard input closed the steps just follow.
  void awaitNextStep() {
    if (inputClosed_ || takeLine()) {
      probe();
      return;
    }
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, this);
  }

  void probe() {
    if (closed_) return;
    const std::string& expression = steps_[step_];
    webkit_web_view_evaluate_javascript(
        view_, expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Probe*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          std::string text;
          if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
            gchar* str = jsc_value_to_string(value);
            text = str ? str : "";
            g_free(str);
          }
          if (value) g_object_unref(value);
          if (text.empty()) {
            g_timeout_add(200, [](gpointer d) -> gboolean { static_cast<Probe*>(d)->probe(); return G_SOURCE_REMOVE; }, p);
            return;
          }
          std::printf("probe: %s\n", text.c_str());
          std::fflush(stdout);
          if (p->loopStats_) p->reportLoopStats();
          if (++p->step_ < p->steps_.size()) {
            p->awaitNextStep();
          } else if (p->quitAfterProbe_) {
            gtk_widget_destroy(p->window_);
          }
        },
        this);
  }

  const std::vector<std::string> steps_;
  const bool quitAfterProbe_;
  const bool loopStats_;
  const bool timeline_;
  const double processStartMs_;

  // Main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool closed_ = false;
  bool probed_ = false;
  std::size_t step_ = 0;
  std::string input_;  // what standard input has delivered
  bool inputClosed_ = false;
  gint64 lastTick_ = 0;
  gint64 longestStall_ = 0;
  std::size_t evaluations_ = 0;  // scripts sent to the page

  std::mutex statsMu_;
  std::map<std::string, std::size_t> emitted_;  // events emitted by name
};

}  // namespace

std::unique_ptr<WindowHooks> windowProbe(int argc, char** argv) {
  const double startMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::string> steps;
  bool quitAfterProbe = false, loopStats = false, timeline = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) steps.emplace_back(argv[++i]);
    if (std::strcmp(argv[i], "--quit-after-probe") == 0) quitAfterProbe = true;
    if (std::strcmp(argv[i], "--loop-stats") == 0) loopStats = true;
    if (std::strcmp(argv[i], "--timeline") == 0) timeline = true;
  }
  return std::make_unique<Probe>(std::move(steps), quitAfterProbe, loopStats, timeline, startMs);
}

}  // namespace qv::shell
