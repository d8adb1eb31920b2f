/*
 * A detached thread sleeps, then ends the process unless that has exited sooner.
 */
#include "shell/exit_deadline.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qv::shell {

void exitAtDeadline(std::chrono::steady_clock::time_point deadline) {
  std::thread([deadline] {
    std::this_thread::sleep_until(deadline);
    // _Exit need not flush stdio buffers itself.
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
}

}  // namespace qv::shell
