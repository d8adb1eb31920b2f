/*
 * Turns the error code of makeFolders into a readable Error; a bare file name has no parent folder
 * and fails.
 */
#include "core/folders.hpp"

#include "core/format.hpp"
#include "core/os_error.hpp"
#include "core/path_text.hpp"

namespace qv {

Error makeFoldersFor(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  if (const std::error_code ec = makeFolders(folder)) {
    return Error(qv::format("mkdir %s: %s", utf8Of(folder), osErrorText(ec)));
  }
  return {};
}

}  // namespace qv
