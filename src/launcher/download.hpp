// One download: the request, the sink its body goes to (a file, read back
// for its SHA-256 behind the writer, or memory for small replies) and the
// check of what arrived. Repair, addon sync and the self-update all fetch
// through here and differ only in how they word a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "api/records.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "launcher/download_file.hpp"
#include "launcher/progress.hpp"

namespace qv::launcher {

// A download fails once nothing has arrived for this long; while bytes flow
// it may take as long as the line needs.
inline constexpr std::chrono::seconds DownloadSilence{60};
// Files fetched at once by a repair or an addon sync.
inline constexpr int ParallelDownloads = 4;

// One client serves a whole run.
struct HttpClient {
  std::chrono::milliseconds silence{DownloadSilence};
  std::size_t bufferSize = http::DefaultBufferSize;
  // Open connections the run's downloads share; none: a connection each.
  std::shared_ptr<http::Connections> connections;
  int parallel = ParallelDownloads;
  // Downloads with a digest keep what arrived before a break and take it up
  // there next time (partial.hpp).
  bool resume = true;
};

// A client for one run, with connections of its own to share.
HttpClient runClient(std::chrono::milliseconds silence = DownloadSilence);

// What to fetch and what it must be.
struct Download {
  std::string url;
  std::string name;                   // in progress reports and messages
  std::optional<std::int64_t> size;   // the progress total; else the length the reply announces
  std::optional<std::string> sha256;  // the expected digest; none: not hashed (an empty one never matches)
  std::int64_t maxSize = 0;           // refused once announced or reached past it; 0: no limit
  ProgressCallback progress;
  // Called once, when the reply's status and announced length (-1: none) are known.
  std::function<void(long status, std::int64_t length)> onReply;
  // Asks for the rest from this byte on ("Range"), only of the copy
  // `ifRange` names ("If-Range"); a 206 from there continues, a 200 starts over.
  std::int64_t resumeFrom = 0;
  std::string ifRange;
  // Called with the size of every piece this download brings.
  std::function<void(std::int64_t bytes)> onMoved;
};

// The step a download failed at.
enum class DownloadStep {
  None,
  Cancelled,  // the stop token ended the transfer
  NoReply,    // no reply came
  Refused,    // a status other than 200
  TooLarge,   // past Download::maxSize
  Create,     // the file could not be made
  Write,      // writing or closing it failed
  Transfer,   // the transfer broke after the reply began
  Hash,       // the digest could not be computed
  Mismatch,   // the digest is not the expected one
  Place,      // the checked file could not be put in place
};

struct Downloaded {
  // The failure as a game file's download reports it; callers with their
  // own words build them from the step, the status and the cause.
  Error err;
  DownloadStep step = DownloadStep::None;
  Error cause;  // the failure under the step, where there is one
  long status = 0;
  std::int64_t received = 0;     // bytes this download brought
  std::int64_t resumedFrom = 0;  // bytes already there that a 206 continued
  std::string sha256;  // of what is on disk, when hashed

  bool ok() const { return err.ok(); }
};

// Fetches into `file`, created when the first bytes arrive (or for an empty
// body), and closes it; with an expected digest, checks it. The file stays
// the caller's: it is deleted when `file` goes unless the caller keeps it.
Downloaded downloadInto(std::stop_token stop, const HttpClient& client, const Download& what, DownloadFile& file);

// Fetches a small reply into `body`; set `maxSize`.
Downloaded downloadText(std::stop_token stop, const HttpClient& client, const Download& what, std::string& body);

// Called once the download is whole and checked, just before it replaces
// the target (the old file can still be moved aside); an error stops it there.
using BeforePlace = std::function<Error()>;
// The same for downloadTo, which may be told another spelling of the target
// once the old file has gone.
using PlaceHook = std::function<Error(std::filesystem::path& target)>;

// Fetches to `target` through a file beside it that replaces the target only
// once checked. With a digest (and the client's `resume`), that is the
// target's partial (partial.hpp): what an earlier download left of the same
// entry is continued, and what arrived is kept when this one breaks. Without,
// a temporary file "<target>.<16 hex digits>.tmp", unique to the download;
// temporary files an earlier run left for the same target are removed first.
// The target's folder must be there.
Downloaded downloadTo(std::stop_token stop, const HttpClient& client, const Download& what,
                      const std::filesystem::path& target, const PlaceHook& beforePlace = {});

// Fetches the entry's "download_url" to its place below gameDir (see
// downloadTo), making the folders on the way there. A body longer than the
// entry's "file_size" (when above 0) is refused as it passes it.
Error downloadFile(std::stop_token ctx, const HttpClient& client, const std::filesystem::path& gameDir,
                   const ProgressCallback& progress, const api::FileEntry& entry,
                   const BeforePlace& beforePlace = {}, const std::function<void(std::int64_t)>& moved = {});

// The name of a download's temporary file for `target` (a file name):
// "<target>.<unique>.tmp", the target cut short (at a character) where the
// whole would pass the longest name a file may have.
std::string temporaryNameFor(std::string_view target, std::string_view unique);

// True when `name` is a temporary file of a download of `target` (both file
// names): "<target>.tmp" or temporaryNameFor(target, <16 lower-case hex
// digits>), letter case of `target` ignored.
bool isTemporaryFor(std::string_view name, std::string_view target);

// The target names a temporary file's name can stand for: without ".tmp",
// and (for the unique form) also without ".<16 hex digits>"; empty ones
// when `name` is of neither form.
std::pair<std::string_view, std::string_view> temporaryTargets(std::string_view name);

}  // namespace qv::launcher
