// A bridge call's body as the page (or anything else on the machine) may
// send it, turned into every parameter type the operations take. Running the
// operations is left out: they touch the disk, the network and the window.
// Checked: a converted value is the one sent, and a converted settings record
// goes back to the page as valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/settings.hpp"
#include "shell/bridge_args.hpp"

using qv::shell::detail::convertArg;
using Json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const Json args = Json::parse(body, nullptr, false);
  if (args.is_discarded() || !args.is_array()) return 0;
  for (const Json& v : args) {
    std::string text;
    if (!convertArg(v, text) && text != v.get<std::string>()) std::abort();
    bool flag = false;
    if (!convertArg(v, flag) && flag != v.get<bool>()) std::abort();
    std::int64_t number = 0;
    if (!convertArg(v, number)) {
      if (!v.is_number()) std::abort();
      if (v.is_number_float() && static_cast<double>(number) != v.get<double>()) std::abort();
      // Past 2^53 a double does not say which integer was written.
      if (v.is_number_float() && (number > (1LL << 53) || number < -(1LL << 53))) std::abort();
      if (v.is_number_integer() && !v.is_number_unsigned() && number != v.get<std::int64_t>()) std::abort();
    }
    qv::config::Settings settings;
    if (!convertArg(v, settings)) (void)Json(settings).dump();
  }
  return 0;
}
