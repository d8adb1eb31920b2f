/*
 * Turns JSON text into values, then into typed fields, while tolerating broken characters inside
 * strings. Text first passes through a repair that keeps its state between pieces, so a string may
 * be cut anywhere; the parser then reads the repaired text and stops after the first value. In the
 * streaming form the parser pulls: its demand for bytes fetches and repairs the next piece, and
 * its events build either the main value or one list element at a time for a callback. Decoding
 * runs on a finished value, keeps the first problem it meets and leaves the target of a failed
 * field unchanged.
 */
#include "core/json_decode.hpp"

#include <algorithm>
#include <istream>
#include <limits>
#include <streambuf>

#include "core/utf8.hpp"

namespace qv::json {

namespace {

// Folds only ASCII letters, independent of the locale; other bytes must match exactly. The sizes
// are compared first because std::equal reads as many bytes of b as a has.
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
  // The length test comes first, so a caller may probe at or past the end and simply get -1.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexValue(s[k]);
    if (digit < 0) return -1;
    // For the digits 00e9 the unit goes 0, 0, 14, 14 * 16 + 9 = 233; four digits never exceed
    // 0xFFFF, so -1 stays free to mean no escape.
    unit = unit * 16 + digit;
  }
  return unit;
}

// Surrogates: a high one followed by a low one encodes a character beyond U+FFFF; either alone is
// no character. Both tests are false for -1.
bool isHigh(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The raw content of one string (between its quotes), repaired.
void repairString(std::string_view raw, std::string& out) {
  // Bytes are made valid UTF-8 first; the loop below then deals with escapes alone. The view s
  // points into this copy. Escapes are passed on as text, not decoded, since the parser does that
  // later.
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
      // May step past the end when a cut-off string ends in a single backslash; the loop condition
      // then stops.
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

// Text outside strings is passed on at once, but a string's content is held in raw_ until its
// closing quote. Otherwise a multi-byte character or a surrogate pair cut between two pieces would
// look broken and be replaced.
void StringRepair::feed(std::string_view piece, std::string& out) {
  std::size_t i = 0;
  while (i < piece.size()) {
    if (!inString_) {
      const std::size_t open = piece.find('"', i);
      if (open == std::string_view::npos) {
        out.append(piece.substr(i));
        return;
      }
      out.append(piece.substr(i, open + 1 - i));
      inString_ = true;
      raw_.clear();
      i = open + 1;
      continue;
    }
    if (escaped_) {
      // The byte after a backslash never ends the string.
      raw_.push_back(piece[i++]);
      escaped_ = false;
      continue;
    }
    const std::size_t stop = piece.find_first_of("\\\"", i);
    if (stop == std::string_view::npos) {
      raw_.append(piece.substr(i));
      return;
    }
    raw_.append(piece.substr(i, stop - i));
    i = stop + 1;
    if (piece[stop] == '\\') {
      raw_.push_back('\\');
      // The flag outlives this call: when the backslash is the last byte of a piece, the first
      // byte of the next piece is still taken as escaped.
      escaped_ = true;
    } else {
      repairString(raw_, out);
      out.push_back('"');
      inString_ = false;
    }
  }
}

// An unterminated string is written without a closing quote, so the parser still reports the
// truncation. Clearing the state lets the object start on a new text.
void StringRepair::finish(std::string& out) {
  if (inString_) repairString(raw_, out);
  inString_ = escaped_ = false;
  raw_.clear();
}

std::string repairStrings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StringRepair repair;
  repair.feed(text, out);
  repair.finish(out);
  return out;
}

Result<Json> parseFirstValue(std::string_view text) {
  Result<Json> r;
  const std::string repaired = repairStrings(text);
  text = repaired;
  try {
    // The last argument makes the builder throw on a syntax error, which the catch below turns
    // into r.err.
    nlohmann::detail::json_sax_dom_parser<Json> sax(r.value, true);
    // strict=false: stop after the first value instead of demanding the end of input.
    Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, false);
  } catch (const Json::exception& e) {
    // Drops whatever was built before the fault, so a failed parse yields null, not half a value.
    r.value = Json();
    r.err = Error(e.what());
  }
  return r;
}

namespace {

// The repaired text of the pieces `read` returns, as a stream.
class RepairedPieces : public std::streambuf {
 public:
  // Keeps a reference, so the function must outlive this buffer.
  explicit RepairedPieces(const std::function<std::string_view()>& read) : read_(read) {}

 protected:
  int_type underflow() override {
    // Loops because a piece that lies wholly inside a string produces no output yet; returning
    // then would hand the parser an empty buffer.
    while (gptr() == egptr()) {
      if (ended_) return traits_type::eof();
      buf_.clear();
      const std::string_view piece = read_();
      // An empty piece means the end of input. What finish() releases is still delivered, and the
      // next call reports the end without calling read_ again.
      if (piece.empty()) {
        repair_.finish(buf_);
        ended_ = true;
      } else {
        repair_.feed(piece, buf_);
      }
      setg(buf_.data(), buf_.data(), buf_.data() + buf_.size());
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  const std::function<std::string_view()>& read_;
  StringRepair repair_;
  std::string buf_;
  bool ended_ = false;
};

// Builds a value from parse events, as the library's own builder does: a
// repeated key keeps its last value.
class Builder {
 public:
  // The stack holds pointers to the open containers. They stay valid because a parent gets no new
  // member until its open child is closed.
  explicit Builder(Json& root) : root_(root) {}

  template <typename V>
  Json* value(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    if (stack_.back()->is_array()) {
      stack_.back()->push_back(Json(std::forward<V>(v)));
      return &stack_.back()->back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }
  void open(Json::value_t kind) { stack_.push_back(value(kind)); }
  // Creates the member as null, or finds the existing one, whose value the next event overwrites.
  void key(const std::string& k) { slot_ = &(*stack_.back())[k]; }
  void close() { stack_.pop_back(); }
  std::size_t depth() const { return stack_.size(); }
  Json* slot() const { return slot_; }

 private:
  Json& root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;  // the value of the last key
};

// The parse events, with the elements of the listed arrays built one at a
// time beside the value instead of inside it.
class StreamingHandler {
 public:
  StreamingHandler(Json& root, const ListElements& list) : main_(root), element_(elementRoot_), list_(list) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(v); }
  bool string(std::string& v) { return scalar(std::move(v)); }
  bool binary(Json::binary_t& v) { return scalar(std::move(v)); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) {
    // The list's array is never opened in main_, so main_ stays at depth 1 and the matching
    // end_array must not close anything there.
    if (state_ == Pending) {
      *listAt_ = Json::array();
      state_ = InList;
      if (list_.begin) list_.begin(listAt_);
      return true;
    }
    return open(Json::value_t::array);
  }
  bool end_object() { return close(); }
  bool end_array() {
    if (state_ == InList) {
      state_ = Normal;
      return true;
    }
    return close();
  }
  bool key(std::string& k) {
    if (state_ == InElement) {
      element_.key(k);
      return true;
    }
    main_.key(k);
    // Depth 1 at a key means the outermost object, so the same name deeper down is ordinary data.
    if (main_.depth() == 1 && equalsIgnoringCase(k, list_.key)) {
      state_ = Pending;
      listAt_ = main_.slot();
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

 private:
  // With the list key "items", {"n":2,"items":[{"a":1},5]} runs: n goes to main_; the key sets
  // Pending; [ sets InList; { sets InElement until its } hands the object over; 5 is handed over
  // directly; ] returns to Normal. The value ends as {"n":2,"items":[]}.
  enum State { Normal, Pending, InList, InElement };

  template <typename V>
  bool scalar(V&& v) {
    switch (state_) {
      case InElement:
        element_.value(std::forward<V>(v));
        break;
      case InList:
        hand(Json(std::forward<V>(v)));
        break;
      case Pending:
        // The listed key holds no array, so its value is stored like any other.
        state_ = Normal;
        [[fallthrough]];
      case Normal:
        main_.value(std::forward<V>(v));
        break;
    }
    return true;
  }

  bool open(Json::value_t kind) {
    if (state_ == InList) {
      elementRoot_ = Json();
      state_ = InElement;
    } else if (state_ == Pending) {
      state_ = Normal;
    }
    (state_ == InElement ? element_ : main_).open(kind);
    return true;
  }

  bool close() {
    if (state_ != InElement) {
      main_.close();
      return true;
    }
    element_.close();
    // Depth 0 means the element's outermost bracket has closed; inner ones only shorten the stack.
    if (element_.depth() == 0) {
      state_ = InList;
      hand(std::move(elementRoot_));
      elementRoot_ = Json();
    }
    return true;
  }

  // The element is discarded once the callback returns, so the callback must copy what it wants to
  // keep.
  void hand(const Json& element) {
    if (list_.element) list_.element(listAt_, element);
  }

  Builder main_;
  Json elementRoot_;
  Builder element_;
  const ListElements& list_;
  State state_ = Normal;
  Json* listAt_ = nullptr;
};

}  // namespace

Result<Json> parseFirstValue(const std::function<std::string_view()>& read, const ListElements& list) {
  Result<Json> r;
  RepairedPieces pieces(read);
  std::istream in(&pieces);
  try {
    StreamingHandler handler(r.value, list);
    // strict=false: stop after the first value instead of demanding the end of input.
    Json::sax_parse(in, &handler, nlohmann::detail::input_format_t::json, false);
  } catch (const Json::exception& e) {
    // Elements handed over before the fault are not taken back; only the main value is reset.
    r.value = Json();
    r.err = Error(e.what());
  }
  return r;
}

Decoder::Decoder(const Json& value, std::string path) : value_(value), path_(std::move(path)) {}

const Json* Decoder::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto exact = value_.find(key);
  // An exact match wins even when it is null: with {"Name":null,"name":"x"}, looking up Name finds
  // nothing. A null counts as absent, so the field keeps its previous value.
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
  // The library counts unsigned numbers as integers too, hence the second test. Its parser stores
  // non-negative integers as unsigned, so those go through the range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 is noted as an overflow. A number
    // written as 1.0 is a float and becomes a mismatch.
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
  // Integers are accepted here as well; those beyond 2^53 may be rounded.
  if (!v.is_number()) return mismatch(where, "float64");
  out = v.get<double>();
}

}  // namespace qv::json
