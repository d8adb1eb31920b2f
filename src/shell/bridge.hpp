// Calls App's operations by name with JSON positional arguments; shared by
// both shells.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace qv::shell {

struct CallOutcome {
  enum class Kind {
    Ok,                // `result` holds the answer (null for no result)
    Failed,            // the operation failed; `error` holds its text
    UnknownOperation,  // no operation of that name
    BadArguments,      // not an array, wrong count or wrong types
  };
  Kind kind = Kind::Ok;
  nlohmann::json result;
  std::string error;
};

// Waits for startup, then runs the operation on the calling thread.
CallOutcome callOperation(app::App& app, std::string_view name, const nlohmann::json& args);

}  // namespace qv::shell
