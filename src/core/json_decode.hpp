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
#include <functional>
#include <map>
#include <optional>
#include <typeinfo>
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

// repairStrings of a text that arrives in pieces: the pieces' outputs put
// together are repairStrings of the whole. An open string is held until
// its closing quote.
class StringRepair {
 public:
  void feed(std::string_view piece, std::string& out);
  // The end of the text: an unclosed string is repaired as it stands.
  void finish(std::string& out);

 private:
  bool inString_ = false;
  bool escaped_ = false;  // the string's last byte so far is a backslash that escapes the next
  std::string raw_;       // the open string's content so far
};

// Parses the first JSON value of `text` after repairStrings: one broken
// character costs that character, not the reply. Malformed or empty text is
// an error.
Result<Json> parseFirstValue(std::string_view text);

// The elements of the arrays that are the value of a top-level key, handed
// over one at a time while the text is parsed.
struct ListElements {
  std::string_view key;  // compared ignoring ASCII letter case, as field lookups fall back to
  // An array under such a key starts at `at`, the place of the key's value,
  // which stays an empty array (a repeated key starts again at the same place).
  std::function<void(const Json* at)> begin;
  std::function<void(const Json* at, const Json& element)> element;
};

// As parseFirstValue, for a text read piece by piece from `read` (an empty
// piece is the end; what `read` returns stays valid until it is called
// again). The whole text is never held, nor the elements of `list`; the
// parse stops after the first value, without reading on.
Result<Json> parseFirstValue(const std::function<std::string_view()>& read, const ListElements& list);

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
    if (const Json* v = find(key); v && !takeStreamed(v, out)) decodeValue(*v, out, join(key));
  }
  template <typename T>
  void field(std::string_view key, std::optional<std::vector<T>>& out) {
    const Json* v = find(key);
    if (!v) return;
    if (v->is_array() && streamed_.count(v)) {
      out.emplace();
      if (takeStreamed(v, *out)) return;
    }
    decodeValue(*v, out, join(key));
  }

  // A list decoded while the text streamed (see decodeStreamed), taken by
  // the field whose value is the empty array at `at`. `take` moves the list
  // into its argument and returns the first problem of its elements.
  struct Streamed {
    const std::type_info* type;  // the list's type
    std::function<std::string(void* list)> take;
  };
  void streamed(const Json* at, Streamed list) { streamed_[at] = std::move(list); }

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

  template <typename T>
  bool takeStreamed(const Json* v, std::vector<T>& out) {
    auto it = streamed_.find(v);
    if (it == streamed_.end() || !v->is_array() || *it->second.type != typeid(std::vector<T>)) return false;
    note(it->second.take(&out));
    return true;
  }

  const Json& value_;
  std::string path_;
  std::string problem_;
  std::map<const Json*, Streamed> streamed_;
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

// As decode, for a text read piece by piece (see parseFirstValue): the
// elements of the list under the top-level key `listKey` (the field's name
// as T's decodeJson asks for it) are decoded into E one at a time as they
// arrive, so neither the text nor the parsed list is ever held whole. The
// result and the error are those of decode over the whole text.
template <Decodable T, Decodable E>
Error decodeStreamed(const std::function<std::string_view()>& read, T& out, std::string_view listKey) {
  struct List {
    std::vector<E> items;
    std::string problem;
  };
  std::map<const Json*, List> lists;
  const std::string name(listKey);
  ListElements elements{
      listKey, [&](const Json* at) { lists[at] = List{}; },
      [&](const Json* at, const Json& element) {
        List& list = lists[at];
        const std::string where = name + "[" + std::to_string(list.items.size()) + "]";
        Decoder d(element);
        d.decodeValue(element, list.items.emplace_back(), where);
        if (list.problem.empty()) list.problem = d.problem();
      }};
  auto parsed = parseFirstValue(read, elements);
  if (!parsed.ok()) return parsed.err;
  Decoder d(parsed.value);
  if (!parsed.value.is_object()) {
    d.decodeValue(parsed.value, out, "");  // no list was streamed: the value's own errors
    return d.error();
  }
  for (auto& entry : lists) {
    List& list = entry.second;
    d.streamed(entry.first, {&typeid(std::vector<E>), [&list](void* to) {
                               *static_cast<std::vector<E>*>(to) = std::move(list.items);
                               return list.problem;
                             }});
  }
  decodeJson(d, out);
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
