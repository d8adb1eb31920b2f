// Lenient JSON decoding into plain records, shared by every record:
// - broken characters in strings read as U+FFFD;
// - only the first JSON value of a text is read; what follows is ignored;
// - keys match a field exactly, else ignoring ASCII letter case;
// - absent or null keys leave the field at zero;
// - a wrongly typed value leaves the field at zero, the rest is still read,
//   and the decode reports an error at its end;
// - integers must be written without fraction or exponent and fit int64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace qv::json {

using Json = nlohmann::json;

// The text with broken characters inside its JSON strings made readable:
// every ill-formed UTF-8 part and every lone surrogate escape ("\ud800"
// without its pair) becomes U+FFFD. Everything else is kept byte for byte.
std::string repairStrings(std::string_view text);

// Parses the first JSON value of `text` after repairStrings: one broken
// character costs that character, not the reply. Malformed or empty text is
// an error.
Result<Json> parseFirstValue(std::string_view text);

class Decoder;

// A record is decodable when it has `void decodeJson(qv::json::Decoder&, T&)`
// findable by argument-dependent lookup.
template <typename T>
concept Decodable = requires(Decoder& d, T& t) { decodeJson(d, t); };

class Decoder {
 public:
  // `value` must outlive the decoder; keys are looked up only in an object.
  explicit Decoder(const Json& value, std::string path = "");

  void field(std::string_view key, std::string& out);
  void field(std::string_view key, std::int64_t& out);
  void field(std::string_view key, bool& out);
  void field(std::string_view key, double& out);

  template <Decodable T>
  void field(std::string_view key, T& out) {
    if (const Json* v = find(key)) decodeValue(*v, out, join(key));
  }
  template <typename T>
  void field(std::string_view key, std::vector<T>& out) {
    if (const Json* v = find(key)) decodeValue(*v, out, join(key));
  }
  template <typename T>
  void field(std::string_view key, std::optional<std::vector<T>>& out) {
    if (const Json* v = find(key)) decodeValue(*v, out, join(key));
  }

  // The first problem met, as text; empty when everything decoded.
  const std::string& problem() const { return problem_; }
  Error error() const { return problem_.empty() ? Error() : Error(problem_); }

  // Value decoders, also usable for a top-level list.
  void decodeValue(const Json& v, std::string& out, const std::string& where);
  void decodeValue(const Json& v, std::int64_t& out, const std::string& where);
  void decodeValue(const Json& v, bool& out, const std::string& where);
  void decodeValue(const Json& v, double& out, const std::string& where);
  template <Decodable T>
  void decodeValue(const Json& v, T& out, const std::string& where) {
    if (v.is_null()) return;
    if (!v.is_object()) return mismatch(where, "object");
    Decoder inner(v, where);
    decodeJson(inner, out);
    note(inner.problem());
  }
  template <typename T>
  void decodeValue(const Json& v, std::vector<T>& out, const std::string& where) {
    if (v.is_null()) return;
    if (!v.is_array()) return mismatch(where, "array");
    out.clear();
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      out.emplace_back();
      decodeValue(v[i], out.back(), where + "[" + std::to_string(i) + "]");
    }
  }
  template <typename T>
  void decodeValue(const Json& v, std::optional<std::vector<T>>& out, const std::string& where) {
    if (v.is_null()) return;
    if (!v.is_array()) return mismatch(where, "array");
    out.emplace();
    decodeValue(v, *out, where);
  }

 private:
  const Json* find(std::string_view key) const;
  std::string join(std::string_view key) const;
  void mismatch(const std::string& where, const char* wanted);
  void note(const std::string& problem);

  const Json& value_;
  std::string path_;
  std::string problem_;
};

// Parses `text` and fills a fresh `out`. A parse error fills nothing; a type
// mismatch fills what it can and still returns an error.
template <Decodable T>
Error decode(std::string_view text, T& out) {
  auto parsed = parseFirstValue(text);
  if (!parsed.ok()) return parsed.err;
  Decoder d(parsed.value);
  d.decodeValue(parsed.value, out, "");
  return d.error();
}

template <typename T>
Error decode(std::string_view text, std::vector<T>& out) {
  auto parsed = parseFirstValue(text);
  if (!parsed.ok()) return parsed.err;
  Decoder d(parsed.value);
  d.decodeValue(parsed.value, out, "");
  return d.error();
}

}  // namespace qv::json
