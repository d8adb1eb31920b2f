#include "platform/windows_text/edge_command.hpp"

namespace qv::platform::windows {
namespace {

std::string joinPath(std::string_view folder, std::string_view rest) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += rest;
  return out;
}

}  // namespace

std::vector<std::string> edgeArguments(std::string_view startUrl, std::string_view profileDir) {
  return {
      "--app=" + std::string(startUrl),
      "--window-size=" + std::to_string(EdgeWindowWidth) + "," + std::to_string(EdgeWindowHeight),
      "--user-data-dir=" + std::string(profileDir),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-mode",
      "--disable-features=msEdgeStartupBoost",
  };
}

std::string edgeProfileDir(std::string_view localAppData) { return joinPath(localAppData, "Quorvane\\EdgeProfile"); }

std::vector<std::string> edgeCandidates(const EdgeLocations& where) {
  std::vector<std::string> out;
  for (const auto* p : {&where.appPathMachine, &where.appPathUser}) {
    if (!p->empty()) out.push_back(*p);
  }
  for (const auto* root : {&where.programFilesX86, &where.programFiles}) {
    if (!root->empty()) out.push_back(joinPath(*root, "Microsoft\\Edge\\Application\\msedge.exe"));
  }
  return out;
}

std::string appPathValue(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace qv::platform::windows
