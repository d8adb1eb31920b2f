// The frontend files compiled into the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/app.js", ...
  const unsigned char* data;
  std::size_t size;
};

const std::vector<EmbeddedFile>& embeddedFiles();

// The application icon as PNGs, one per size; only the window program has them.
const std::vector<EmbeddedFile>& windowIcons();

// The file served at a request path ("/" is the page); nullptr when there is none.
const EmbeddedFile* findEmbedded(std::string_view requestPath);

// The MIME type for a file name, by its extension.
std::string mimeTypeFor(std::string_view path);

// Sent with every file both shells serve: the page runs only the program's
// own files, with no inline script or style and nothing from elsewhere.
inline constexpr const char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace qv::shell
