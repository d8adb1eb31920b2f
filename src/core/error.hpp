// Errors are values: a message plus an optional cause. Wrapping writes
// "prefix: cause" and keeps the cause reachable for callers that inspect it.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}

  // "prefix: <cause text>", with the cause attached.
  static Error wrap(const std::string& prefix, const Error& cause) {
    Error e(prefix + ": " + cause.message());
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }
  // A fixed text that still carries the cause (when the text does not embed it).
  static Error withCause(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  // True when this holds an error.
  explicit operator bool() const { return set_; }
  bool ok() const { return !set_; }
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  bool set_ = false;
  std::shared_ptr<const Error> cause_;
};

// A routine's result together with its error (empty on success).
template <typename T>
struct Result {
  T value{};
  Error err;

  bool ok() const { return err.ok(); }
};

}  // namespace qv
