// What long file work shares: the progress callback and the error of a
// cancelled run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace qv::launcher {

// Bytes received so far, the expected total, and the name of the file.
using ProgressCallback = std::function<void(std::int64_t downloaded, std::int64_t total, const std::string& name)>;

// The error of work ended because its run context was cancelled.
inline Error contextCanceled() { return Error("context canceled"); }

}  // namespace qv::launcher
