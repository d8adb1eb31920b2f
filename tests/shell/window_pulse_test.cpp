#include "shell/window_pulse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::shell::WindowPulse;
using State = WindowPulse::State;
using Clock = WindowPulse::Clock;
using std::chrono::milliseconds;

// What happens to the window, at milliseconds after the browser's start.
struct Step {
  enum Kind { Key, Open, Close, BrowserEnd } kind;
  int at;
};
struct Judged {
  int at;
  State state;
  int recheckAt;  // -1: none
};
struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<Judged> judged;  // each after the steps up to its time
  bool handedOver = false;
};

const Clock::time_point t0{};
Clock::time_point at(int ms) { return t0 + milliseconds(ms); }
int ms(Clock::duration d) { return static_cast<int>(std::chrono::duration_cast<milliseconds>(d).count()); }

TEST(WindowPulse, TellsTheWindowByItsPage) {
  const int gone = ms(WindowPulse::PageGoneGrace);
  const int load = ms(WindowPulse::PageLoadGrace);
  const int wait = ms(WindowPulse::PageWaitLimit);
  const Case cases[] = {
      {"the page comes, stays, and goes with the window",
       {{Step::Key, 800}, {Step::Open, 1000}, {Step::Close, 60000}},
       {{900, State::Waiting, wait}, {1000, State::Open, -1}, {59999, State::Open, -1},
        {60000, State::Open, 60000 + gone}, {60000 + gone - 1, State::Open, 60000 + gone},
        {60000 + gone, State::Closed, -1}}},
      {"a reload closes and reopens the stream: still open",
       {{Step::Key, 500}, {Step::Open, 600}, {Step::Close, 5000}, {Step::Open, 5300}},
       {{5200, State::Open, 5000 + gone}, {5000 + gone + 1, State::Open, -1}}},
      {"two pages: the window stays while either holds its stream",
       {{Step::Key, 500}, {Step::Open, 600}, {Step::Open, 700}, {Step::Close, 2000}, {Step::Close, 9000}},
       {{2000 + gone, State::Open, -1}, {9000 + gone, State::Closed, -1}}},
      {"a stray close never counts below none",
       {{Step::Close, 100}, {Step::Key, 500}, {Step::Open, 600}},
       {{100, State::Waiting, wait}, {600, State::Open, -1}}},
      {"handed over: the browser ends at once, the running one shows the page later",
       {{Step::BrowserEnd, 200}, {Step::Key, 3000}, {Step::Open, 3400}, {Step::Close, 20000}},
       {{2000, State::Waiting, wait}, {3400, State::Open, -1}, {20000 + gone, State::Closed, -1}},
       true},
      {"handed over to a browser that never shows it: no page in time",
       {{Step::BrowserEnd, 200}},
       {{wait - 1, State::Waiting, wait}, {wait, State::NoPage, -1}},
       true},
      {"a browser that never shows a page and keeps running",
       {},
       {{0, State::Waiting, wait}, {wait, State::NoPage, -1}}},
      {"the key used late: its page gets the time to load",
       {{Step::Key, wait - 1000}},
       {{wait, State::Waiting, wait - 1000 + load}, {wait - 1000 + load, State::NoPage, -1}}},
      {"closed while loading: used, then the browser ended, no page",
       {{Step::Key, 1000}, {Step::BrowserEnd, 2000}},
       {{2000 + load - 1, State::Waiting, 2000 + load}, {2000 + load, State::Closed, -1}}},
      {"the browser ends just after another used the key (handing over races the use)",
       {{Step::Key, 1000}, {Step::BrowserEnd, 1010}, {Step::Open, 1500}},
       {{1500, State::Open, -1}}},
  };
  for (const auto& c : cases) {
    WindowPulse pulse(t0);
    std::size_t next = 0;
    for (const auto& j : c.judged) {
      for (; next < c.steps.size() && c.steps[next].at <= j.at; ++next) {
        const Step& s = c.steps[next];
        switch (s.kind) {
          case Step::Key: pulse.keyUsed(at(s.at)); break;
          case Step::Open: pulse.streamOpened(at(s.at)); break;
          case Step::Close: pulse.streamClosed(at(s.at)); break;
          case Step::BrowserEnd: pulse.browserEnded(at(s.at)); break;
        }
      }
      const auto v = pulse.judge(at(j.at));
      EXPECT_EQ(static_cast<int>(v.state), static_cast<int>(j.state)) << c.name << " at " << j.at;
      EXPECT_EQ(v.recheckAt ? ms(*v.recheckAt - t0) : -1, j.recheckAt) << c.name << " at " << j.at;
    }
    EXPECT_EQ(pulse.handedOver(), c.handedOver) << c.name;
  }
}

TEST(WindowPulse, AShorterWaitForAPage) {
  WindowPulse pulse(t0, milliseconds(3000));
  EXPECT_EQ(pulse.judge(at(2999)).state, State::Waiting);
  EXPECT_EQ(pulse.judge(at(3000)).state, State::NoPage);
}

}  // namespace
