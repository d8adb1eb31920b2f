// Server information and launcher version calls; no signed-in user needed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "core/error.hpp"

namespace qv::api {

// On failure the record reads "offline".
Result<ServerStatus> GetServerStatus();
// An absent "notices" key gives no list (null for the page), not an empty one.
Result<std::optional<std::vector<Notice>>> GetNotices();
// A bare-path download URL is completed with the scheme and the server domain.
Result<UpdateInfo> CheckLauncherUpdate(const std::string& version);

Result<ServerStatus> GetServerStatus(const Endpoint& endpoint);
Result<std::optional<std::vector<Notice>>> GetNotices(const Endpoint& endpoint);
Result<UpdateInfo> CheckLauncherUpdate(const Endpoint& endpoint, const std::string& version);

// The status record the page gets from the nested reply.
ServerStatus flattenServerStatus(const serverStatusRaw& raw);

}  // namespace qv::api
