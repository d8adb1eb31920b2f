#include "api/addons.hpp"

#include "api/integrity.hpp"
#include "core/query_escape.hpp"

namespace qv::api {

Result<std::vector<FileEntry>> GetAddonManifest(const Endpoint& endpoint, const std::string& clientType) {
  return fetchManifest(endpoint, "/addon_manifest.php?action=get_file_list&client_type=" + queryEscape(clientType),
                       {"애드온 목록 요청 실패", "서버 오류: 애드온 목록을 가져올 수 없습니다"});
}

Result<std::vector<FileEntry>> GetAddonManifest(const std::string& clientType) {
  return GetAddonManifest(defaultEndpoint(), clientType);
}

}  // namespace qv::api
