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
#include "launcher/partial.hpp"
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

// The body's homes, as fetch() sees them. A home is opened when the reply's
// first bytes (or its end, for an empty body) are there.
struct FileBody {
  DownloadFile& file;
  bool hashed;
  bool isOpen() const { return file.isOpen(); }
  Error open(const http::ResponseHead&) { return file.create(hashed); }
  Error write(std::string_view chunk) { return file.write(chunk); }
  Error close() { return file.close(); }
};

// A partial: a 206 writes on at its end, a 200 starts it over, its record
// first naming the copy it now holds.
struct PartialBody {
  DownloadFile& file;
  const fs::path& infoPath;
  const std::string& sha256;
  std::int64_t resumeFrom;
  bool recorded = false;  // a record names what the file holds
  bool opened = false;    // this download touched the file
  bool isOpen() const { return file.isOpen(); }
  Error open(const http::ResponseHead& head) {
    opened = true;
    if (head.status == 206) {
      auto size = file.reopen(true);
      if (!size.ok()) return size.err;
      if (size.value != resumeFrom) return Error("the partial file changed while it was continued");
      recorded = true;
      return {};
    }
    (void)platform::removeFile(infoPath);
    PartialInfo info{sha256, head.etag, head.lastModified};
    // Without a name for the server's copy it could never be continued: a
    // record then would only keep bytes that must be fetched again anyway.
    recorded = !info.validator().empty() && !writePartialInfo(infoPath, info);
    return file.create(true);
  }
  Error write(std::string_view chunk) { return file.write(chunk); }
  Error close() { return file.close(); }
};

struct TextBody {
  std::string& text;
  bool opened = false;
  bool isOpen() const { return opened; }
  Error open(const http::ResponseHead&) {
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
  req.idleTimeout = client.silence;
  req.connections = client.connections.get();
  req.bufferSize = client.bufferSize;
  if (what.resumeFrom > 0) {
    req.headers.push_back({"Range", qv::format("bytes=%d-", what.resumeFrom)});
    if (!what.ifRange.empty()) req.headers.push_back({"If-Range", what.ifRange});
  }
  // A 206 is taken only for the range asked for; it continues what is there.
  const auto accepted = [&](long status) { return status == 200 || (status == 206 && what.resumeFrom > 0); };
  std::int64_t base = 0;
  const auto sink = [&](std::string_view chunk, const http::ResponseHead& head) {
    out.status = head.status;
    reply(head.status, head.contentLength);
    if (!accepted(head.status)) return false;  // nothing is written for a refusal
    if (stop.stop_requested()) {
      fail(DownloadStep::Cancelled);
      return false;
    }
    if (!body.isOpen()) {
      if (head.status == 206 && head.rangeFirst != what.resumeFrom) {
        fail(DownloadStep::Refused, Error(qv::format("HTTP 206: a range from byte %d, not %d", head.rangeFirst,
                                                     what.resumeFrom)));
        return false;
      }
      base = head.status == 206 ? what.resumeFrom : 0;
    }
    // Refused before a byte is written when announced, else once reached;
    // what was written goes with the body.
    if (what.maxSize > 0 && ((head.contentLength >= 0 && base + head.contentLength > what.maxSize) ||
                             base + out.received + static_cast<std::int64_t>(chunk.size()) > what.maxSize)) {
      fail(DownloadStep::TooLarge);
      return false;
    }
    if (!body.isOpen()) {
      if (Error e = body.open(head)) {
        fail(DownloadStep::Create, e);
        return false;
      }
      out.resumedFrom = base;
    }
    if (Error e = body.write(chunk)) {
      fail(DownloadStep::Write, e);
      return false;
    }
    out.received += static_cast<std::int64_t>(chunk.size());
    if (what.onMoved) what.onMoved(static_cast<std::int64_t>(chunk.size()));
    if (what.progress) {
      const std::int64_t total = head.contentLength >= 0 ? base + head.contentLength : -1;
      what.progress(base + out.received, what.size.value_or(total), what.name);
    }
    return true;
  };
  const auto r = http::perform(req, sink, http::cancelWhen(stop));

  [&] {
    if (out.step != DownloadStep::None) return;  // failed in the sink
    if (r.value.cancelled || (r.err && stop.stop_requested())) return fail(DownloadStep::Cancelled);
    if (out.status == 0) out.status = r.value.status;
    if (out.status == 0) return fail(DownloadStep::NoReply, r.err);
    reply(out.status, r.value.contentLength);
    if (!accepted(out.status)) return fail(DownloadStep::Refused);
    if (r.err) return fail(DownloadStep::Transfer, r.err);
    if (!body.isOpen()) {  // an empty body still makes a file
      http::ResponseHead head;
      head.status = out.status;
      if (out.status == 206) return fail(DownloadStep::Refused, Error("HTTP 206: an empty range"));
      if (Error e = body.open(head)) return fail(DownloadStep::Create, e);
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

std::pair<std::string_view, std::string_view> temporaryTargets(std::string_view name) {
  if (name.size() <= kTempSuffix.size() || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return {};
  name.remove_suffix(kTempSuffix.size());
  std::string_view unique;
  if (name.size() > kUniqueDigits + 1 && name[name.size() - kUniqueDigits - 1] == '.' &&
      isLowerHex(name.substr(name.size() - kUniqueDigits))) {
    unique = name.substr(0, name.size() - kUniqueDigits - 1);
  }
  return {name, unique};
}

bool isTemporaryFor(std::string_view name, std::string_view target) {
  const auto [plain, unique] = temporaryTargets(name);
  if (plain.empty()) return false;
  if (platform::namesEqualIgnoringCase(plain, target)) return true;
  if (unique.empty()) return false;
  if (platform::namesEqualIgnoringCase(unique, target)) return true;
  // A target too long to carry the suffix whole gave its temporary file a
  // cut name: the cut is the target's start, as long as it could be.
  const std::string_view cut = cutUtf8(target, kNameMax - kTempExtra);
  return cut.size() < target.size() && platform::namesEqualIgnoringCase(unique, cut);
}

namespace {

// The digest of what is on disk, read back behind the writer, against the
// expected one.
void checkDigest(Downloaded& out, DownloadFile& file, const Download& what) {
  if (!out.ok() || !what.sha256) return;
  auto digest = file.digest();
  if (!digest.ok()) {
    out.step = DownloadStep::Hash;
    out.cause = digest.err;
  } else {
    out.sha256 = std::move(digest.value);
    if (!sameDigest(out.sha256, *what.sha256)) out.step = DownloadStep::Mismatch;
  }
  out.err = worded(out, what);
}

// The checked file put in place of the target, after the caller's last word.
void place(Downloaded& out, DownloadFile& file, fs::path target, const PlaceHook& beforePlace) {
  if (!out.ok()) return;
  Error e;
  if (beforePlace) e = beforePlace(target);
  if (!e) e = file.moveTo(target);
  if (e) {
    out.step = DownloadStep::Place;
    out.cause = e;
    out.err = e;
  }
}

// Breaks after which what arrived is worth keeping: the same copy can be
// asked for again from there.
bool worthKeeping(DownloadStep step) {
  return step == DownloadStep::Cancelled || step == DownloadStep::Transfer || step == DownloadStep::NoReply ||
         step == DownloadStep::Write;
}

Downloaded downloadResumingOnce(std::stop_token stop, const HttpClient& client, Download what, const fs::path& target,
                                const PlaceHook& beforePlace) {
  const fs::path folder = target.parent_path();
  const std::string name = utf8Of(target.filename());
  const fs::path partPath = folder / pathFromUtf8(partialNameFor(name));
  const fs::path infoPath = folder / pathFromUtf8(partialInfoNameFor(name));
  // What an earlier download left is continued only when it is of the same
  // file (the digest asked for) and names the server's copy it came from.
  const platform::PathStatus part = platform::statusOf(partPath);
  const auto info = readPartialInfo(infoPath);
  std::string validator = info.ok() ? info.value.validator() : std::string();
  if (part.kind == platform::PathStatus::Kind::Regular && part.size > 0 && info.ok() && !validator.empty() &&
      sameDigest(info.value.sha256, *what.sha256) && (what.maxSize <= 0 || part.size < what.maxSize)) {
    what.resumeFrom = part.size;
    what.ifRange = validator;
  } else if (part.kind != platform::PathStatus::Kind::Missing || info.ok()) {
    removePartial(target);
  }

  DownloadFile file(partPath);
  PartialBody body{file, infoPath, *what.sha256, what.resumeFrom};
  Downloaded out = fetch(stop, client, what, body);
  checkDigest(out, file, what);
  place(out, file, target, beforePlace);
  if (out.ok()) {
    (void)platform::removeFile(infoPath);
  } else if (worthKeeping(out.step) && (body.recorded || (!body.opened && what.resumeFrom > 0))) {
    (void)file.close();  // what is collected goes to the disk too
    file.keep();         // this try's bytes, or the earlier ones it never reached
  } else {
    // Wrong bytes, too many, a refusal of the range: the next try starts over.
    file.remove();
    (void)platform::removeFile(partPath);
    (void)platform::removeFile(infoPath);
  }
  return out;
}

// A continued file whose whole digest is wrong cannot tell whether the earlier
// bytes or the new ones were bad: it is fetched once more from byte 0.
Downloaded downloadResuming(std::stop_token stop, const HttpClient& client, const Download& what,
                            const fs::path& target, const PlaceHook& beforePlace) {
  Downloaded out = downloadResumingOnce(stop, client, what, target, beforePlace);
  if (out.step == DownloadStep::Mismatch && out.resumedFrom > 0 && !stop.stop_requested()) {
    out = downloadResumingOnce(stop, client, what, target, beforePlace);
  }
  return out;
}

}  // namespace


Downloaded downloadInto(std::stop_token stop, const HttpClient& client, const Download& what, DownloadFile& file) {
  FileBody body{file, what.sha256.has_value()};
  Downloaded out = fetch(stop, client, what, body);
  checkDigest(out, file, what);
  return out;
}

Downloaded downloadText(std::stop_token stop, const HttpClient& client, const Download& what, std::string& body) {
  TextBody text{body};
  return fetch(stop, client, what, text);
}

Downloaded downloadTo(std::stop_token stop, const HttpClient& client, const Download& what, const fs::path& target,
                      const PlaceHook& beforePlace) {
  removeLeftovers(target);
  if (client.resume && what.sha256) return downloadResuming(stop, client, what, target, beforePlace);
  // A name of its own: another download of the same target (a second run on
  // the same folder) never writes into, hashes or renames this one's file.
  DownloadFile temp(target.parent_path() / pathFromUtf8(temporaryNameFor(utf8Of(target.filename()), uniquePart())));
  Downloaded out = downloadInto(stop, client, what, temp);
  place(out, temp, target, beforePlace);
  return out;
}

HttpClient runClient(std::chrono::milliseconds silence) {
  HttpClient client;
  client.silence = silence;
  client.connections = std::make_shared<http::Connections>();
  return client;
}

Error downloadFile(std::stop_token ctx, const HttpClient& client, const fs::path& gameDir,
                   const ProgressCallback& progress, const api::FileEntry& entry, const BeforePlace& beforePlace,
                   const std::function<void(std::int64_t)>& moved) {
  const auto target = containedPathFor(gameDir, entry.FilePath);
  if (!target.ok()) return target.err;
  // The target's missing folders are made below the game folder, never the folder itself.
  if (Error err = requireGameDir(gameDir)) return err;
  if (Error e = makeFoldersFor(target.value)) return e;

  Download what;
  what.url = entry.DownloadURL;
  what.name = entry.FilePath;
  what.size = entry.FileSize;
  // Time no longer bounds a download; the listed size does.
  if (entry.FileSize > 0) what.maxSize = entry.FileSize;
  if (!entry.FileHash.empty()) what.sha256 = entry.FileHash;
  what.progress = progress;
  what.onMoved = moved;
  PlaceHook hook;
  if (beforePlace) {
    // Once the old file has gone, the new one takes the manifest's spelling.
    hook = [&](fs::path& placed) {
      if (Error e = beforePlace()) return e;
      const auto again = containedPathFor(gameDir, entry.FilePath);
      if (!again.ok()) return again.err;
      if (again.value.parent_path() == placed.parent_path()) placed = again.value;
      return Error();
    };
  }
  return downloadTo(ctx, client, what, target.value, hook).err;
}

}  // namespace qv::launcher
