#include "launcher/download.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

#include "core/folders.hpp"
#include "core/format.hpp"
#include "core/path_text.hpp"
#include "launcher/containment.hpp"
#include "launcher/hash.hpp"
#include "launcher/local_path.hpp"
#include "platform/file_ops.hpp"
#include "platform/game_path.hpp"
#include "platform/random.hpp"

namespace qv::launcher {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kUniqueDigits = 16;
// A file name's longest form on the systems we run on (bytes on Linux,
// UTF-16 units on Windows, never more than the UTF-8 bytes).
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kTempExtra = 1 + kUniqueDigits + kTempSuffix.size();

// The UTF-8 text `s` cut to at most `n` bytes, never inside a character.
std::string_view cutUtf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// 16 hex digits that no other download of this run shares.
std::string uniquePart() {
  unsigned char raw[8];
  if (platform::randomBytes(raw, sizeof raw)) {
    // No generator: a counter still keeps this process's downloads apart.
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t v = (counter.fetch_add(1) + 1) ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(raw, &v, sizeof raw);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool isLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Temporary files an earlier run left for `target` when it ended during the
// download: the plain "<name>.tmp" and the unique names. A failed deletion is
// left to the next run.
void removeLeftovers(const fs::path& target) {
  const std::string name = utf8Of(target.filename());
  for (const platform::FolderEntry& e : platform::listFolder(target.parent_path())) {
    if (!e.isFolder && isTemporaryFor(e.name, name)) (void)platform::removeFile(target.parent_path() / pathFromUtf8(e.name));
  }
}

// The body's two homes, as fetch() sees them.
struct FileBody {
  DownloadFile& file;
  bool hashed;
  bool isOpen() const { return file.isOpen(); }
  Error open() { return file.create(hashed); }
  Error write(std::string_view chunk) { return file.write(chunk); }
  Error close() { return file.close(); }
};

struct TextBody {
  std::string& text;
  bool opened = false;
  bool isOpen() const { return opened; }
  Error open() {
    opened = true;
    return {};
  }
  Error write(std::string_view chunk) {
    text.append(chunk);
    return {};
  }
  Error close() { return {}; }
};

// The failure in a game file download's words.
Error worded(const Downloaded& d, const Download& what) {
  switch (d.step) {
    case DownloadStep::None: return {};
    case DownloadStep::Cancelled: return contextCanceled();
    case DownloadStep::NoReply:
    case DownloadStep::Refused:
      return d.cause ? d.cause : Error(qv::format("HTTP %d", d.status));
    case DownloadStep::TooLarge: return Error(qv::format("파일이 너무 큽니다 (최대 %d bytes)", what.maxSize));
    case DownloadStep::Hash: return Error::wrap(qv::format("다운로드 파일 해시 계산 실패 %s", what.name), d.cause);
    case DownloadStep::Mismatch:
      return Error(qv::format("다운로드 파일 해시 불일치 %s (서버 응답 위변조 의심)", what.name));
    case DownloadStep::Create:
    case DownloadStep::Write:
    case DownloadStep::Transfer:
    case DownloadStep::Place: return d.cause;
  }
  return d.cause;
}

// The request, streamed into `body`, which is closed at the end.
template <class Body>
Downloaded fetch(const std::stop_token& stop, const HttpClient& client, const Download& what, Body& body) {
  Downloaded out;
  const auto fail = [&out](DownloadStep step, Error cause = {}) {
    out.step = step;
    out.cause = std::move(cause);
  };
  bool replied = false;
  const auto reply = [&](long status, std::int64_t length) {
    if (replied) return;
    replied = true;
    if (what.onReply) what.onReply(status, length);
  };

  http::Request req;
  req.url = what.url;
  req.timeout = client.timeout;
  req.bufferSize = client.bufferSize;
  const auto sink = [&](std::string_view chunk, const http::ResponseHead& head) {
    out.status = head.status;
    reply(head.status, head.contentLength);
    if (head.status != 200) return false;  // nothing is written for a refusal
    if (stop.stop_requested()) {
      fail(DownloadStep::Cancelled);
      return false;
    }
    // Refused before a byte is written when announced, else once reached;
    // what was written goes with the body.
    if (what.maxSize > 0 && (head.contentLength > what.maxSize ||
                             out.received + static_cast<std::int64_t>(chunk.size()) > what.maxSize)) {
      fail(DownloadStep::TooLarge);
      return false;
    }
    if (!body.isOpen()) {
      if (Error e = body.open()) {
        fail(DownloadStep::Create, e);
        return false;
      }
    }
    if (Error e = body.write(chunk)) {
      fail(DownloadStep::Write, e);
      return false;
    }
    out.received += static_cast<std::int64_t>(chunk.size());
    if (what.progress) what.progress(out.received, what.size.value_or(head.contentLength), what.name);
    return true;
  };
  const auto r = http::perform(req, sink, http::cancelWhen(stop));

  [&] {
    if (out.step != DownloadStep::None) return;  // failed in the sink
    if (r.value.cancelled || (r.err && stop.stop_requested())) return fail(DownloadStep::Cancelled);
    if (out.status == 0) out.status = r.value.status;
    if (out.status == 0) return fail(DownloadStep::NoReply, r.err);
    reply(out.status, r.value.contentLength);
    if (out.status != 200) return fail(DownloadStep::Refused);
    if (r.err) return fail(DownloadStep::Transfer, r.err);
    if (!body.isOpen()) {  // an empty body still makes a file
      if (Error e = body.open()) return fail(DownloadStep::Create, e);
    }
    if (Error e = body.close()) fail(DownloadStep::Write, e);
  }();
  out.err = worded(out, what);
  return out;
}

}  // namespace

std::string temporaryNameFor(std::string_view target, std::string_view unique) {
  return std::string(cutUtf8(target, kNameMax - kTempExtra)) + "." + std::string(unique) + std::string(kTempSuffix);
}

bool isTemporaryFor(std::string_view name, std::string_view target) {
  if (name.size() < kTempSuffix.size() || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
  name.remove_suffix(kTempSuffix.size());
  if (platform::namesEqualIgnoringCase(name, target)) return true;
  if (name.size() <= kUniqueDigits + 1 || name[name.size() - kUniqueDigits - 1] != '.' ||
      !isLowerHex(name.substr(name.size() - kUniqueDigits))) {
    return false;
  }
  name.remove_suffix(kUniqueDigits + 1);
  if (platform::namesEqualIgnoringCase(name, target)) return true;
  // A target too long to carry the suffix whole gave its temporary file a
  // cut name: the cut is the target's start, as long as it could be.
  const std::string_view cut = cutUtf8(target, kNameMax - kTempExtra);
  return cut.size() < target.size() && platform::namesEqualIgnoringCase(name, cut);
}

Downloaded downloadInto(std::stop_token stop, const HttpClient& client, const Download& what, DownloadFile& file) {
  FileBody body{file, what.sha256.has_value()};
  Downloaded out = fetch(stop, client, what, body);
  if (!out.ok() || !what.sha256) return out;
  // The digest is of what is on disk, read back behind the writer.
  auto digest = file.digest();
  if (!digest.ok()) {
    out.step = DownloadStep::Hash;
    out.cause = digest.err;
  } else {
    out.sha256 = std::move(digest.value);
    if (!sameDigest(out.sha256, *what.sha256)) out.step = DownloadStep::Mismatch;
  }
  out.err = worded(out, what);
  return out;
}

Downloaded downloadText(std::stop_token stop, const HttpClient& client, const Download& what, std::string& body) {
  TextBody text{body};
  return fetch(stop, client, what, text);
}

Downloaded downloadTo(std::stop_token stop, const HttpClient& client, const Download& what, const fs::path& target) {
  removeLeftovers(target);
  // A name of its own: another download of the same target (a second run on
  // the same folder) never writes into, hashes or renames this one's file.
  DownloadFile temp(target.parent_path() / pathFromUtf8(temporaryNameFor(utf8Of(target.filename()), uniquePart())));
  Downloaded out = downloadInto(stop, client, what, temp);
  if (!out.ok()) return out;
  if (Error e = temp.moveTo(target)) {
    out.step = DownloadStep::Place;
    out.cause = e;
    out.err = e;
  }
  return out;
}

Error downloadFile(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                   const ProgressCallback& progress, const api::FileEntry& entry) {
  const auto target = containedPathFor(gameDir, entry.FilePath);
  if (!target.ok()) return target.err;
  // The target's missing folders are made below the game folder, never the folder itself.
  if (Error err = requireGameDir(gameDir)) return err;
  if (Error e = makeFoldersFor(target.value)) return e;

  Download what;
  what.url = entry.DownloadURL;
  what.name = entry.FilePath;
  what.size = entry.FileSize;
  if (!entry.FileHash.empty()) what.sha256 = entry.FileHash;
  what.progress = progress;
  return downloadTo(ctx, client, what, target.value).err;
}

}  // namespace qv::launcher
