// Game file manifest and exclude patterns of a client type.
#pragma once

#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "core/error.hpp"

namespace qv::api {

// A refusal by the server is an error here.
Result<std::vector<FileEntry>> GetManifest(const std::string& clientType);
// Fails only when no reply arrives; an unreadable reply gives an empty list.
Result<std::vector<std::string>> GetExcludePatterns(const std::string& clientType);

Result<std::vector<FileEntry>> GetManifest(const Endpoint& endpoint, const std::string& clientType);
Result<std::vector<std::string>> GetExcludePatterns(const Endpoint& endpoint, const std::string& clientType);

// The shared steps of the game-file and addon manifest calls.
struct ManifestTexts {
  const char* transport;  // prefix of a wrapped transport failure
  const char* refused;    // text when the reply says it has no list
};
Result<std::vector<FileEntry>> fetchManifest(const Endpoint& endpoint, const std::string& pathAndQuery,
                                             const ManifestTexts& texts);

}  // namespace qv::api
