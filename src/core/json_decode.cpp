#include "core/json_decode.hpp"

#include <algorithm>
#include <limits>

namespace qv::json {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

Result<Json> parseFirstValue(std::string_view text) {
  Result<Json> r;
  try {
    nlohmann::detail::json_sax_dom_parser<Json> sax(r.value, true);
    // strict=false: stop after the first value instead of demanding the end of input.
    Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, false);
  } catch (const Json::exception& e) {
    r.value = Json();
    r.err = Error(e.what());
  }
  return r;
}

Decoder::Decoder(const Json& value, std::string path) : value_(value), path_(std::move(path)) {}

const Json* Decoder::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto exact = value_.find(key);
  if (exact != value_.end()) return exact->is_null() ? nullptr : &*exact;
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    if (equalsIgnoringCase(it.key(), key)) return it->is_null() ? nullptr : &*it;
  }
  return nullptr;
}

std::string Decoder::join(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void Decoder::note(const std::string& problem) {
  if (problem_.empty()) problem_ = problem;
}

void Decoder::mismatch(const std::string& where, const char* wanted) {
  note("json: cannot decode into " + std::string(wanted) + " field \"" + where + "\"");
}

void Decoder::field(std::string_view key, std::string& out) {
  if (const Json* v = find(key)) decodeValue(*v, out, join(key));
}
void Decoder::field(std::string_view key, std::int64_t& out) {
  if (const Json* v = find(key)) decodeValue(*v, out, join(key));
}
void Decoder::field(std::string_view key, bool& out) {
  if (const Json* v = find(key)) decodeValue(*v, out, join(key));
}
void Decoder::field(std::string_view key, double& out) {
  if (const Json* v = find(key)) decodeValue(*v, out, join(key));
}

void Decoder::decodeValue(const Json& v, std::string& out, const std::string& where) {
  if (v.is_null()) return;
  if (!v.is_string()) return mismatch(where, "string");
  out = v.get<std::string>();
}

void Decoder::decodeValue(const Json& v, std::int64_t& out, const std::string& where) {
  if (v.is_null()) return;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(u);
      return;
    }
    return note("json: number " + v.dump() + " overflows int64 field \"" + where + "\"");
  }
  mismatch(where, "int64");
}

void Decoder::decodeValue(const Json& v, bool& out, const std::string& where) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return mismatch(where, "bool");
  out = v.get<bool>();
}

void Decoder::decodeValue(const Json& v, double& out, const std::string& where) {
  if (v.is_null()) return;
  if (!v.is_number()) return mismatch(where, "float64");
  out = v.get<double>();
}

}  // namespace qv::json
