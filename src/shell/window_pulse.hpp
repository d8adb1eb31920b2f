// Whether a window that shows the page in a browser is still open, told by
// the page rather than by a process: the browser started for the window may
// hand the address to a browser already running with its profile and end at
// once, or stay running after its last window has closed. A page open in the
// window holds its event stream open; when no page has held one for a short
// while after one did, the window has closed (a reload closes and reopens
// it in far less). Pure: the caller brings the clock.
#pragma once

#include <chrono>
#include <optional>

namespace qv::shell {

class WindowPulse {
 public:
  using Clock = std::chrono::steady_clock;

  // How long no page may hold a stream before the window counts as closed.
  static constexpr Clock::duration PageGoneGrace = std::chrono::milliseconds(1500);
  // From the start address's use to the page's stream, at most: once both
  // that use and the browser's end are this far behind with no page, the
  // window was closed while it loaded.
  static constexpr Clock::duration PageLoadGrace = std::chrono::seconds(10);
  // From the browser's start to a page, at most, before the window counts
  // as never shown.
  static constexpr Clock::duration PageWaitLimit = std::chrono::seconds(30);

  enum class State {
    Waiting,  // no page yet
    Open,     // a page holds its stream, or left it only a moment ago
    Closed,   // the window has closed
    NoPage,   // no page came in time: the browser shows none
  };
  struct Verdict {
    State state;
    // When to judge again with nothing reported meanwhile; none: not before
    // the next report.
    std::optional<Clock::time_point> recheckAt;
  };

  explicit WindowPulse(Clock::time_point browserStarted, Clock::duration pageWait = PageWaitLimit)
      : started_(browserStarted), pageWait_(pageWait) {}

  // The start address's key (or ticket) was traded for the page.
  void keyUsed(Clock::time_point at);
  void streamOpened(Clock::time_point at);
  void streamClosed(Clock::time_point at);
  // The browser started for the window has ended.
  void browserEnded(Clock::time_point at);

  // The browser ended before its address was used: it handed the window to
  // a browser already running, which shows the page (or will).
  bool handedOver() const { return browserEnded_ && (!keyUsed_ || *keyUsed_ > *browserEnded_); }

  Verdict judge(Clock::time_point now) const;

 private:
  Clock::time_point started_;
  Clock::duration pageWait_;
  std::optional<Clock::time_point> keyUsed_;  // the first use
  std::optional<Clock::time_point> browserEnded_;
  std::optional<Clock::time_point> lastClosed_;  // the last time the count fell to 0
  int streams_ = 0;
  bool pageSeen_ = false;
};

}  // namespace qv::shell
