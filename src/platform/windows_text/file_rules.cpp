#include "platform/windows_text/file_rules.hpp"

namespace qv::platform::windows {

bool heldForAMoment(std::uint32_t error, std::uint32_t ntStatus) {
  if (error == ErrorSharingViolation || error == ErrorLockViolation) return true;
  return error == ErrorAccessDenied && ntStatus == StatusDeletePending;
}

bool linkReparseTag(std::uint32_t tag) {
  return tag == ReparseTagSymlink || tag == ReparseTagMountPoint || tag == 0;
}

}  // namespace qv::platform::windows
