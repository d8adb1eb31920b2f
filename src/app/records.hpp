// The integrity summary the page receives from VerifyFiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::app {

struct ProblemSummary {
  std::string Path;    // relative to the game folder; "" when it cannot be formed
  std::string Status;  // "missing", "corrupted", "unauthorized" or "ok"
};

struct VerifyResult {
  std::int64_t TotalFiles = 0;
  std::optional<std::vector<ProblemSummary>> Problems;  // null on failure, [] when clean
  bool NeedsRepair = false;
};

inline void to_json(nlohmann::json& j, const ProblemSummary& p) { j = {{"path", p.Path}, {"status", p.Status}}; }

inline void to_json(nlohmann::json& j, const VerifyResult& r) {
  j = {{"total_files", r.TotalFiles},
       {"problems", r.Problems ? nlohmann::json(*r.Problems) : nlohmann::json(nullptr)},
       {"needs_repair", r.NeedsRepair}};
}

}  // namespace qv::app
