// Any reply body, decoded into every record kind the server sends. Beyond
// not crashing: what the page receives is always valid text (dumping it
// strictly never throws), no parse fails over a broken character, repairing
// is idempotent, and a body that already parses reads exactly as it did
// before the repair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/records.hpp"
#include "core/json_decode.hpp"

namespace {

using nlohmann::json;

template <typename T>
void decodeAndShow(std::string_view body) {
  T record;
  (void)qv::json::decode(body, record);
  (void)json(record).dump();  // throws on invalid UTF-8
}

template <typename T>
void decodeListAndShow(std::string_view body) {
  std::vector<T> list;
  (void)qv::json::decode(body, list);
  (void)json(list).dump();
}

// The same parse, without the repair.
bool parsesAsIs(std::string_view body, json& out) {
  try {
    nlohmann::detail::json_sax_dom_parser<json> sax(out, true);
    json::sax_parse(body, &sax, nlohmann::detail::input_format_t::json, false);
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace qv::api;
  decodeAndShow<LoginResult>(body);
  decodeAndShow<AccountInfo>(body);
  decodeAndShow<NotificationResult>(body);
  decodeAndShow<FriendsResult>(body);
  decodeAndShow<FriendActionResult>(body);
  decodeAndShow<UpdateInfo>(body);
  decodeAndShow<ManifestResponse>(body);
  decodeAndShow<ExcludeResponse>(body);
  decodeListAndShow<Notice>(body);
  decodeListAndShow<FileEntry>(body);
  {
    serverStatusRaw raw;  // has no page form of its own; decoding is the point
    (void)qv::json::decode(body, raw);
  }

  const std::string repaired = qv::json::repairStrings(body);
  if (qv::json::repairStrings(repaired) != repaired) std::abort();
  auto after = qv::json::parseFirstValue(body);
  // Broken characters never fail a reply, wherever its strings are.
  // (The reader's own words come before "; last read", which quotes the input.)
  const std::string why = after.err.message().substr(0, after.err.message().find("; last read"));
  if (why.find("invalid string: ill-formed UTF-8") != std::string::npos ||
      why.find("invalid string: surrogate") != std::string::npos)
    std::abort();
  json before;
  if (parsesAsIs(body, before) && (!after.ok() || after.value != before)) std::abort();
  return 0;
}
