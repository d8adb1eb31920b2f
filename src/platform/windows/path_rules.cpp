#include "platform/path_rules.hpp"

#include "platform/windows_text/path_rules.hpp"

namespace qv::platform {

bool isAbsoluteFolder(std::string_view folder) { return windows::isAbsoluteFolder(folder); }

bool withinPathLimits(std::string_view path) { return windows::withinPathLimits(path); }

bool namesStayBelow(std::string_view folder, std::string_view path) { return windows::namesStayBelow(folder, path); }

bool plainRelativePath(std::string_view path) { return windows::plainRelativePath(path); }

bool strictlyBelow(std::string_view root, std::string_view target) { return windows::strictlyBelow(root, target); }

std::string folderKey(std::string_view resolvedFolder) { return windows::folderKey(resolvedFolder); }

}  // namespace qv::platform
