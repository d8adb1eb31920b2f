#include "api/integrity.hpp"

#include "core/query_escape.hpp"

namespace qv::api {

Result<std::vector<FileEntry>> fetchManifest(const Endpoint& endpoint, const std::string& pathAndQuery,
                                             const ManifestTexts& texts) {
  auto reply = exchange(endpoint, pathAndQuery, keyHeaders(), std::nullopt);
  if (!reply.ok()) return {{}, Error::wrap(texts.transport, reply.err)};
  ManifestResponse manifest;
  if (Error err = json::decode(reply.value, manifest)) return {{}, Error::wrap("응답 파싱 실패", err)};
  if (!manifest.Success) return {{}, Error(texts.refused)};
  return {manifest.Files.value_or(std::vector<FileEntry>{}), {}};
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
