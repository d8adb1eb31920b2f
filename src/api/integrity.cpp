#include "api/integrity.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/query_escape.hpp"

namespace qv::api {

namespace {

// The body on its way from the transfer's thread to the decoding one, a few
// pieces at a time.
class BodyPipe {
 public:
  // The transfer's side; false never: the transfer always reads to the end.
  bool push(std::string_view piece) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [this] { return discard_ || queued_ < kMaxQueued; });
    if (discard_ || piece.empty()) return true;
    queued_ += piece.size();
    pieces_.emplace_back(piece);
    ready_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }

  // The decoding side: the next piece, empty at the end; valid until the next call.
  std::string_view pull() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !pieces_.empty(); });
    if (pieces_.empty()) return {};
    current_ = std::move(pieces_.front());
    pieces_.pop_front();
    queued_ -= current_.size();
    space_.notify_one();
    return current_;
  }
  // What is still to come is not kept.
  void discardRest() {
    std::lock_guard lock(mutex_);
    discard_ = true;
    pieces_.clear();
    space_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxQueued = 1 << 20;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<std::string> pieces_;
  std::string current_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  bool discard_ = false;
};

}  // namespace

// The reply is decoded while it arrives: a manifest of a hundred thousand
// files is tens of megabytes of text and far more as a parsed document, of
// which only the records are kept. The transfer still reads to the end, so
// a transfer that fails after the first value is still a transport failure.
Result<std::vector<FileEntry>> fetchManifest(const Endpoint& endpoint, const std::string& pathAndQuery,
                                             const ManifestTexts& texts) {
  BodyPipe pipe;
  Error transport;
  std::thread transfer([&] {
    transport = exchangeStreamed(endpoint, pathAndQuery, keyHeaders(),
                                 [&](std::string_view piece, const http::ResponseHead&) { return pipe.push(piece); });
    pipe.close();
  });
  ManifestResponse manifest;
  const Error decoded = json::decodeStreamed<ManifestResponse, FileEntry>([&] { return pipe.pull(); }, manifest, "files");
  pipe.discardRest();
  transfer.join();
  if (transport) return {{}, Error::wrap(texts.transport, transport)};
  if (decoded) return {{}, Error::wrap("응답 파싱 실패", decoded)};
  if (!manifest.Success) return {{}, Error(texts.refused)};
  return {std::move(manifest.Files).value_or(std::vector<FileEntry>{}), {}};
}

Result<std::vector<FileEntry>> GetManifest(const Endpoint& endpoint, const std::string& clientType) {
  return fetchManifest(endpoint, "/file_integrity.php?action=get_file_list&client_type=" + queryEscape(clientType),
                       {"파일 목록 요청 실패", "서버 오류: 파일 목록을 가져올 수 없습니다"});
}

Result<std::vector<std::string>> GetExcludePatterns(const Endpoint& endpoint, const std::string& clientType) {
  auto reply = exchange(endpoint,
                        "/file_integrity.php?action=get_exclude_patterns&client_type=" + queryEscape(clientType),
                        keyHeaders(), std::nullopt);
  if (!reply.ok()) return {{}, reply.err};
  ExcludeResponse response;
  (void)json::decode(reply.value, response);  // used as far as it decoded; the flag is not read
  std::vector<std::string> patterns;
  if (response.Patterns) {
    patterns.reserve(response.Patterns->size());
    for (const auto& p : *response.Patterns) patterns.push_back(p.PathPattern);
  }
  return {std::move(patterns), {}};
}

Result<std::vector<FileEntry>> GetManifest(const std::string& clientType) {
  return GetManifest(defaultEndpoint(), clientType);
}
Result<std::vector<std::string>> GetExcludePatterns(const std::string& clientType) {
  return GetExcludePatterns(defaultEndpoint(), clientType);
}

}  // namespace qv::api
