// The server's web pages opened in the user's browser.
#pragma once

#include <string>

#include "config/constants.hpp"
#include "core/query_escape.hpp"

namespace qv::app {

inline std::string siteURL(const std::string& path) {
  return std::string(config::ServerScheme) + "://" + config::ServerDomain + path;
}

inline std::string characterProfileURL(const std::string& name) {
  return siteURL(std::string("/ashveil") + "/character.php?name=" + queryEscape(name));
}

}  // namespace qv::app
