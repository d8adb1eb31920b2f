#include "shell/assets.hpp"

#include <algorithm>

namespace qv::shell {

const EmbeddedFile* findEmbedded(std::string_view requestPath) {
  if (requestPath.empty() || requestPath == "/") requestPath = "/index.html";
  const auto& files = embeddedFiles();
  auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return requestPath == f.path; });
  return it == files.end() ? nullptr : &*it;
}

std::string mimeTypeFor(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".webp")) return "image/webp";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace qv::shell
