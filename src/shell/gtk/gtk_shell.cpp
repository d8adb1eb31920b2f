#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "logger/logger.hpp"
#include "platform/desktop_open.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/exit_deadline.hpp"
#include "shell/gtk/gtk_hooks.hpp"
#include "shell/runtime.hpp"

namespace qv::shell {

namespace {

using Json = nlohmann::json;

constexpr const char* kScheme = "quorvane";
constexpr const char* kStartURI = "quorvane://app/";
constexpr int kWidth = 1150;
constexpr int kHeight = 650;

std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct Shell : app::ShellPort {
  app::App& app;
  WindowHooks& hooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // Set on the main thread when the window goes; from then on nothing else
  // touches GTK or WebKit: replies and events are dropped.
  std::mutex uiMu;
  std::condition_variable uiCv;
  bool closed = false;

  // Calls still running on their own threads; App must outlive them.
  std::mutex callsMu;
  std::condition_variable callsCv;
  int callsRunning = 0;

  Shell(app::App& a, WindowHooks& h) : app(a), hooks(h) {}

  bool isClosed() {
    std::lock_guard lock(uiMu);
    return closed;
  }

  void markClosed() {
    {
      std::lock_guard lock(uiMu);
      closed = true;
    }
    uiCv.notify_all();
  }

  // What goes to the page, in the order it was posted: events and jobs for
  // the main thread (call replies, the folder dialog). A drain takes what is
  // there: at the next main-loop turn for a job; for events at most one per
  // EventSpacing, and they go out as one script: a repair's tens of
  // thousands of progress events cost the page a few scripts a frame instead
  // of one each (and the main thread no wake each), which on two cores took
  // the CPU from the download. A job first sends the events before it.
  struct Outgoing {
    std::string event;  // [name, value] as JSON
    std::function<void()> job;
  };
  static constexpr std::chrono::milliseconds EventSpacing{16};
  std::mutex outMu;
  std::vector<Outgoing> outbox;
  bool drainPosted = false;  // a drain is on its way
  bool drainSoon = false;    // ... at the next main-loop turn
  std::chrono::steady_clock::time_point lastSent;  // the last events' script

  bool post(Outgoing item) {
    if (isClosed()) return false;
    std::optional<std::chrono::milliseconds> after;  // a drain to add, that far ahead
    {
      std::lock_guard lock(outMu);
      const bool job = static_cast<bool>(item.job);
      outbox.push_back(std::move(item));
      if (job && !drainSoon) {
        after = std::chrono::milliseconds(0);
      } else if (!job && !drainPosted) {
        const auto since = std::chrono::steady_clock::now() - lastSent;
        after = since >= EventSpacing ? std::chrono::milliseconds(0)
                                      : std::chrono::ceil<std::chrono::milliseconds>(EventSpacing - since);
      }
      if (after) {
        drainPosted = true;
        drainSoon = drainSoon || after->count() == 0;
      }
    }
    if (after) {
      // A later drain left behind by a sooner one finds little or nothing: harmless.
      GSource* source = after->count() == 0 ? g_idle_source_new() : g_timeout_source_new(static_cast<guint>(after->count()));
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            static_cast<Shell*>(data)->drain();
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      g_source_attach(source, nullptr);
      g_source_unref(source);
    }
    return true;
  }

  // On the main thread. What is posted meanwhile waits for the next drain.
  void drain() {
    std::vector<Outgoing> items;
    {
      std::lock_guard lock(outMu);
      items.swap(outbox);
      drainPosted = drainSoon = false;
    }
    std::string events;
    const auto send = [&] {
      if (events.empty()) return;
      if (!isClosed()) evaluate("window.quorvane && window.quorvane.__emitAll([" + events + "]);");
      events.clear();
      std::lock_guard lock(outMu);
      lastSent = std::chrono::steady_clock::now();
    };
    for (Outgoing& item : items) {
      if (!item.job) {
        if (!events.empty()) events += ',';
        events += item.event;
        continue;
      }
      send();
      if (isClosed()) return;
      item.job();
    }
    send();
  }

  void evaluate(const std::string& script) {
    hooks.evaluated();
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Runs `fn` on the main thread, after everything posted before it, while
  // the window lives; false (and `fn` never runs) once it has gone. Never
  // runs `fn` on the calling thread, not even after the main loop has ended.
  bool onMainThread(std::function<void()> fn) { return post({{}, std::move(fn)}); }

  void callStarted() {
    std::lock_guard lock(callsMu);
    ++callsRunning;
  }
  void callEnded() {
    std::lock_guard lock(callsMu);
    --callsRunning;
    callsCv.notify_all();
  }
  // After shutdown has stopped the run context, running calls end soon;
  // waits for them until the deadline.
  bool waitForCalls(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(callsMu);
    return callsCv.wait_until(lock, deadline, [this] { return callsRunning == 0; });
  }

  void emitEvent(const std::string& name, const Json& data) override {
    hooks.emitted(name);
    post({"[" + dumpJson(Json(name)) + "," + dumpJson(data) + "]", {}});
  }

  // The dialog runs without a nested loop; the calling thread waits for its
  // answer, or for the window to go ("" then).
  std::string chooseFolder(const std::string& title) override {
    struct Answer {
      Shell* shell;
      bool done = false;
      std::string path;
    };
    auto answer = std::make_shared<Answer>(Answer{this});
    bool posted = onMainThread([this, title, answer] {
      GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                      "취소", GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
      g_signal_connect_data(
          dialog, "response",
          G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto& a = **static_cast<std::shared_ptr<Answer>*>(data);
            std::string chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                chosen = path;
                g_free(path);
              }
            }
            {
              std::lock_guard lock(a.shell->uiMu);
              a.done = true;
              a.path = chosen;
            }
            a.shell->uiCv.notify_all();
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          new std::shared_ptr<Answer>(answer),
          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); }, GConnectFlags(0));
      gtk_widget_show(dialog);
      // Inside the launcher's own 1150 x 650 rather than the chooser's larger
      // default (applied when it is shown, so the size is set after).
      constexpr int kDialogWidth = 860, kDialogHeight = 520;
      gtk_window_resize(GTK_WINDOW(dialog), kDialogWidth, kDialogHeight);
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(GTK_WINDOW(window), &x, &y);
      gtk_window_get_size(GTK_WINDOW(window), &width, &height);
      gtk_window_move(GTK_WINDOW(dialog), x + (width - kDialogWidth) / 2, y + (height - kDialogHeight) / 2);
    });
    if (!posted) return "";
    std::unique_lock lock(uiMu);
    uiCv.wait(lock, [&] { return answer->done || closed; });
    return answer->done ? answer->path : "";
  }

  void openURL(const std::string& url) override { platform::openWithDesktop(url); }
};

void serveScheme(WebKitURISchemeRequest* request, gpointer) {
  const EmbeddedFile* file = findEmbedded(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
  std::string mime = mimeTypeFor(file->path);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  gchar* raw = jsc_value_to_string(message);
  Json request = Json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);

  // After the window has gone the reply is dropped (and its references with
  // it: the process is ending).
  auto finish = [shell, reply, context](std::string body) {
    shell->onMainThread([shell, reply, context, body] {
      JSCValue* value = jsc_value_new_string(context, body.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      // The page's code awaiting the answer runs only when the next script
      // there ends: an empty one now, so events sent after the answer reach
      // the page after that code too.
      shell->evaluate("void 0;");
    });
  };

  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    finish(dumpJson({{"error", "malformed bridge message"}}));
    return TRUE;
  }
  std::string name = request["name"].get<std::string>();
  Json args = request.contains("args") ? request["args"] : Json::array();
  // Every call runs on a thread of its own; the reply goes back on the main thread.
  shell->callStarted();
  std::thread([shell, name, args, finish] {
    // A test build may take some calls itself.
    if (!shell->hooks.call(name, args, *shell, finish)) {
      CallOutcome out = callOperation(shell->app, name, args);
      finish(out.kind == CallOutcome::Kind::Ok ? dumpJson({{"result", out.result}}) : dumpJson({{"error", out.error}}));
    }
    shell->callEnded();
  }).detach();
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.rfind(std::string(kScheme) + "://", 0) == 0) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Never navigate the app away from its own page; web links go to the browser.
  if (webkit_navigation_action_is_user_gesture(action) &&
      (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0)) {
    platform::openWithDesktop(target);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  static_cast<Shell*>(data)->hooks.loadChanged(view, event);
}

// GLib, GTK and WebKit report through GLib's log: their messages go to the
// launcher's log file (without a level tag, as another component's), not to
// a terminal nobody watches. What GLib would drop (debug, info) stays dropped.
GLogWriterOutput writeLibraryLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  std::string domain = "GLib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
    std::string value = fields[i].length < 0 ? static_cast<const char*>(fields[i].value)
                                              : std::string(static_cast<const char*>(fields[i].value),
                                                            static_cast<std::size_t>(fields[i].length));
    (key == "MESSAGE" ? message : domain) = value;
  }
  if (g_log_writer_default_would_drop(level, domain.c_str())) return G_LOG_WRITER_HANDLED;
  const char* name = (level & G_LOG_LEVEL_ERROR)      ? "ERROR"
                     : (level & G_LOG_LEVEL_CRITICAL) ? "CRITICAL"
                     : (level & G_LOG_LEVEL_WARNING)  ? "WARNING"
                     : (level & G_LOG_LEVEL_MESSAGE)  ? "Message"
                     : (level & G_LOG_LEVEL_INFO)     ? "INFO"
                                                      : "DEBUG";
  logger::writeRaw(domain + "-" + name + ": " + message);
  return G_LOG_WRITER_HANDLED;
}

// The application icon at every size it is built in; the window manager
// picks the one it needs. Set as the default so dialogs carry it too.
void setWindowIcons() {
  GList* icons = nullptr;
  for (const EmbeddedFile& f : windowIcons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader && gdk_pixbuf_loader_write(loader, f.data, f.size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(icon));
    }
    if (loader) g_object_unref(loader);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

void prepareWindowProcess() {
  // With compositing off (below) the page's frames reach the window through
  // shared memory; the DMA-BUF renderer would only have this process set up
  // GL for nothing (under Mesa's software renderer about 8 MiB: its LLVM).
  // A value the user set stays.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

Error runGtkShell(app::App& app, WindowHooks* hooks) {
  // Before GTK starts: the writer can be set only once, before any message.
  g_log_set_writer_func(writeLibraryLog, nullptr, nullptr);
  GError* initError = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &initError)) {
    std::string text = initError ? initError->message : "GTK를 초기화할 수 없습니다 (디스플레이 없음)";
    if (initError) g_error_free(initError);
    return Error(text);
  }

  WindowHooks none;
  Shell shell(app, hooks ? *hooks : none);
  shell.hooks.reached("process-start");
  shell.hooks.reached("gtk-ready");
  // Before the web view starts its helper processes: they inherit standard
  // error, and what they report belongs in the launcher's log.
  app.startup(shell);
  logger::captureStandardError();
  shell.hooks.reached("backend-started");

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serveScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* runtime = webkit_user_script_new(kGtkRuntimeJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, runtime);
  webkit_user_script_unref(runtime);
  shell.hooks.addScripts(content);
  g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(onScriptMessage), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvane", nullptr);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                            nullptr));
  // Compositing off: under software rendering (Mesa's llvmpipe, a virtual
  // machine, Xvfb) the composited page costs the web process about 90 MiB
  // more and paints no faster; a page of still panels gains nothing from it.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(shell.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA background = {15 / 255.0, 23 / 255.0, 42 / 255.0, 1.0};
  webkit_web_view_set_background_color(shell.view, &background);
  g_signal_connect(shell.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                              WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(onLoadChanged), &shell);
  shell.hooks.reached("web-view-created");
  // The web process starts with the first load: at once, so that its start
  // (the longest part of the window's) runs while the window is being built
  // and mapped here.
  webkit_web_view_load_uri(shell.view, kStartURI);

  setWindowIcons();
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), "Quorvane");
  gtk_window_set_default_size(GTK_WINDOW(shell.window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kWidth;
  hints.min_height = kHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(shell.window), TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0F172A; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Shell*>(data)->markClosed();
                     gtk_main_quit();
                   }),
                   &shell);
  // A polite stop from the system ends the window as a close would; not by a
  // close request, which GTK ignores while a modal dialog (the folder
  // chooser) holds the input. The dialog goes with the window.
  auto closeWindow = +[](gpointer w) -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, closeWindow, shell.window);
  g_unix_signal_add(SIGINT, closeWindow, shell.window);
  shell.hooks.windowBuilt(shell.window);
  gtk_widget_show_all(shell.window);
  shell.hooks.reached("window-shown");
  // No file drops onto the page.
  gtk_drag_dest_unset(GTK_WIDGET(shell.view));

  gtk_main();

  // The window is gone: whatever still runs has until the deadline, then it
  // is abandoned and the process ends (which also frees the lock).
  const auto deadline = std::chrono::steady_clock::now() + ExitBudget;
  exitAtDeadline(deadline);
  app.shutdown();
  if (!shell.waitForCalls(deadline - std::chrono::milliseconds(100))) {
    // A call still runs (a server that never answers): end without
    // destroying what it uses.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  shell.view = nullptr;
  g_object_unref(content);
  g_object_unref(context);
  return {};
}

}  // namespace qv::shell
