// What App needs of the shell that hosts the page.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qv::app {

class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Sends a named event with one value to the page's listeners.
  virtual void emitEvent(const std::string& name, const nlohmann::json& data) = 0;
  // Asks the user for a folder; "" when cancelled or not offered.
  virtual std::string chooseFolder(const std::string& title) = 0;
  // Opens an address in the user's default browser.
  virtual void openURL(const std::string& url) = 0;
};

}  // namespace qv::app
