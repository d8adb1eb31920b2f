/*
 * Checks across threads that operations are held back until startup has run, that shutdown stops
 * the run token, and that a session's token and account id change together.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "logger/clock.hpp"

namespace {

struct NullShell : qv::app::ShellPort {
  void emitEvent(const std::string&, const nlohmann::json&) override {}
  std::string chooseFolder(const std::string&) override { return ""; }
  void openURL(const std::string&) override {}
};

TEST(App, OperationsWaitForStartupAndShutdownCancelsTheRunContext) {
  qv::app::App app;
  NullShell shell;
  std::atomic<bool> passed{false};
  std::thread early([&] {
    app.awaitStartup();
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(passed);  // still waiting: startup has not run
  app.startup(shell);
  // Returns only if startup released the waiting thread; otherwise the test hangs here.
  early.join();
  EXPECT_TRUE(passed);

  std::stop_token token = app.runToken();
  EXPECT_FALSE(token.stop_requested());
  app.shutdown();
  EXPECT_TRUE(token.stop_requested());
  qv::logger::resetForTesting();
}

TEST(App, SessionPairIsReplacedInOneStep) {
  qv::app::App app;
  app.RestoreSession("tok", 9);
  EXPECT_EQ(app.session().accountID, 9);
  EXPECT_EQ(app.session().sessionToken, "tok");
  // Readers never see a token of one writer with the id of another.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) app.RestoreSession("tok-" + std::to_string(i % 2), i % 2);
  });
  // The session still holds "tok" with id 9, which the loop would count as torn, so a matching
  // pair is stored before reading starts.
  app.RestoreSession("tok-1", 1);
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    auto s = app.session();
    // The writer alternates tok-0 with 0 and tok-1 with 1, so any other combination is a mix of
    // two writes.
    torn += s.sessionToken != "tok-" + std::to_string(s.accountID);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
