// Addon file manifest of a client type.
#pragma once

#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "core/error.hpp"

namespace qv::api {

// A refusal by the server is an error here.
Result<std::vector<FileEntry>> GetAddonManifest(const std::string& clientType);
Result<std::vector<FileEntry>> GetAddonManifest(const Endpoint& endpoint, const std::string& clientType);

}  // namespace qv::api
