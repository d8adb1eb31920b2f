#include "core/json_decode.hpp"

#include <algorithm>
#include <limits>

#include "core/utf8.hpp"

namespace qv::json {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1 when there is none.
long escapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexValue(s[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHigh(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The raw content of one string (between its quotes), repaired.
void repairString(std::string_view raw, std::string& out) {
  const std::string valid = utf8::replaceInvalid(raw);
  std::string_view s = valid;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out.push_back(s[i++]);
      continue;
    }
    const long unit = escapedUnit(s, i);
    if (unit < 0) {
      // Any other escape is copied whole, so an escaped backslash is never
      // taken for the start of the next one.
      out.append(s.substr(i, std::min<std::size_t>(2, s.size() - i)));
      i += 2;
      continue;
    }
    if (isHigh(unit) && isLow(escapedUnit(s, i + 6))) {
      out.append(s.substr(i, 12));
      i += 12;
    } else if (isHigh(unit) || isLow(unit)) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(s.substr(i, 6));
      i += 6;
    }
  }
}

}  // namespace

std::string repairStrings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('"', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open + 1 - i));
    // The closing quote is the first one not escaped by a backslash.
    std::size_t close = open + 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    close = std::min(close, text.size());
    repairString(text.substr(open + 1, close - open - 1), out);
    i = close;
    if (i < text.size()) {
      out.push_back('"');
      ++i;
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

Result<Json> parseFirstValue(std::string_view text) {
  Result<Json> r;
  const std::string repaired = repairStrings(text);
  text = repaired;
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
