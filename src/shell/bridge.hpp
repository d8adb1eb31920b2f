// Calls App's operations by name with JSON positional arguments; shared by
// both shells.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "core/error.hpp"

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

// What one call may carry, checked before anything of it is decoded: every
// operation takes a few texts, numbers, flags or one small record, so a
// body that is mostly structure (a million zeros) or one huge text is
// refused before it can cost memory.
inline constexpr std::size_t MaxArguments = 8;
inline constexpr std::size_t MaxArgumentValues = 256;  // every value, at any depth
inline constexpr std::size_t MaxArgumentDepth = 4;     // the array of arguments is 1
inline constexpr std::size_t MaxArgumentTextBytes = 1024 * 1024;

// A call's body as its JSON array of arguments, or why it is refused (a bad
// argument: 400).
Result<nlohmann::json> decodeArguments(std::string_view body);

// Waits for startup, then runs the operation on the calling thread.
CallOutcome callOperation(app::App& app, std::string_view name, const nlohmann::json& args);

}  // namespace qv::shell
