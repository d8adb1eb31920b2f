// A download broken off (line dropped, time-out, launcher closed or killed)
// is kept beside its target as a partial file under a name of its own, with
// a small record of what it is a part of: the digest the manifest asked for
// and what identifies the server's copy (ETag, Last-Modified). The next
// download of the same entry asks only for the rest.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::launcher {

// Partials untouched this long are removed at the next repair.
inline constexpr std::chrono::hours PartialMaxAge{24 * 7};

struct PartialInfo {
  std::string sha256;        // of the whole file, as the manifest listed it
  std::string etag;          // the server copy's, as it sent it; may be empty
  std::string lastModified;  // likewise

  // The If-Range value that names the copy the partial came from; empty when
  // the server gave nothing to name it by (such a partial is never resumed).
  std::string validator() const { return !etag.empty() ? etag : lastModified; }
};

// The partial's and its record's file names for a target file name, cut (at
// a character) so they stay within the longest name a file may have.
std::string partialNameFor(std::string_view target);
std::string partialInfoNameFor(std::string_view target);

// The target name a partial's or record's name stands for; "" when `name`
// is neither. A name cut to fit gives the target's start only.
std::string_view partialTarget(std::string_view name);

// A record that cannot be read or understood is an error: its partial is
// then of unknown origin and starts over.
Result<PartialInfo> readPartialInfo(const std::filesystem::path& file);
// A record cut short by a crash reads as broken, so its partial starts over.
Error writePartialInfo(const std::filesystem::path& file, const PartialInfo& info);

// Removes the partial of `target` and its record.
void removePartial(const std::filesystem::path& target);

}  // namespace qv::launcher
