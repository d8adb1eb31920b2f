// How Windows answers file operations, as numbers: which failures are a
// passing hold by another program and which reparse points are links. Free
// of Windows calls so they are built and tested everywhere; the Windows
// file operations use them.
#pragma once

#include <cstdint>

namespace qv::platform::windows {

// The codes and statuses that matter here, as winerror.h and ntstatus.h
// number them.
inline constexpr std::uint32_t ErrorAccessDenied = 5;
inline constexpr std::uint32_t ErrorSharingViolation = 32;
inline constexpr std::uint32_t ErrorLockViolation = 33;
inline constexpr std::uint32_t StatusDeletePending = 0xC0000056;
inline constexpr std::uint32_t ReparseTagMountPoint = 0xA0000003;  // junctions and mounted volumes
inline constexpr std::uint32_t ReparseTagSymlink = 0xA000000C;

// True when a delete, replace or move failed only because another program
// holds the file for a moment (a virus scanner, the search indexer, a cloud
// sync client): a sharing or lock violation, or access denied for a file
// whose deletion waits on someone's open handle. `error` is the Win32 code,
// `ntStatus` the NT status behind it.
bool heldForAMoment(std::uint32_t error, std::uint32_t ntStatus);

// True for the reparse points that lead elsewhere: symbolic links and
// junctions. Every other tag (cloud placeholders, deduplicated files,
// app execution aliases) marks an ordinary file or folder. A reparse point
// whose tag was not told (0; Wine reports its folder links so) counts as a
// link, as the safer guess.
bool linkReparseTag(std::uint32_t tag);

}  // namespace qv::platform::windows
