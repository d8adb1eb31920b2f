#include "core/json_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace {

struct Inner {
  std::string name;
};
void decodeJson(qv::json::Decoder& d, Inner& r) { d.field("name", r.name); }

struct Record {
  bool success = false;
  std::string message;
  std::int64_t count = 0;
  double ratio = 0;
  Inner inner;
  std::optional<std::vector<Inner>> items;
};
void decodeJson(qv::json::Decoder& d, Record& r) {
  d.field("success", r.success);
  d.field("message", r.message);
  d.field("count", r.count);
  d.field("ratio", r.ratio);
  d.field("inner", r.inner);
  d.field("items", r.items);
}

struct Case {
  const char* name;
  const char* body;
  bool wantError;
  bool success;
  std::string message;
  std::int64_t count;
  std::optional<std::size_t> items;
};

TEST(JsonDecode, Table) {
  const Case cases[] = {
      {"plain", R"({"success":true,"message":"hi","count":7,"items":[]})", false, true, "hi", 7, 0},
      {"case-insensitive keys", R"({"SUCCESS":true,"Message":"m"})", false, true, "m", 0, std::nullopt},
      {"exact key wins over folded", R"({"Message":"folded","message":"exact"})", false, false, "exact", 0,
       std::nullopt},
      {"wrong type leaves zero, rest read", R"({"success":"yes","message":"kept","count":3})", true, false,
       "kept", 3, std::nullopt},
      {"float for integer", R"({"count":1.0,"message":"x"})", true, false, "x", 0, std::nullopt},
      {"exponent for integer", R"({"count":1e2})", true, false, "", 0, std::nullopt},
      {"int64 overflow", R"({"count":9223372036854775808})", true, false, "", 0, std::nullopt},
      {"int64 max fits", R"({"count":9223372036854775807})", false, false, "", INT64_MAX, std::nullopt},
      {"negative", R"({"count":-5})", false, false, "", -5, std::nullopt},
      {"trailing garbage ignored", R"({"message":"a"} <html>)", false, false, "a", 0, std::nullopt},
      {"null leaves zero and list absent", R"({"message":null,"items":null})", false, false, "", 0,
       std::nullopt},
      {"unknown keys ignored", R"({"other":{"x":1},"count":2})", false, false, "", 2, std::nullopt},
      {"list elements", R"({"items":[{"name":"a"},{"NAME":"b"}]})", false, false, "", 0, 2},
      {"empty body", "", true, false, "", 0, std::nullopt},
      {"html body", "<html>500</html>", true, false, "", 0, std::nullopt},
      {"not an object", "[1,2]", true, false, "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    qv::Error err = qv::json::decode(c.body, r);
    EXPECT_EQ(static_cast<bool>(err), c.wantError) << err.message();
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.count, c.count);
    ASSERT_EQ(r.items.has_value(), c.items.has_value());
    if (c.items) {
      EXPECT_EQ(r.items->size(), *c.items);
    }
  }
}

TEST(JsonDecode, MalformedFillsNothing) {
  Record r;
  r.message = "before";
  // A parse failure must not half-fill the record.
  EXPECT_TRUE(qv::json::decode(R"({"message":"x", "count": )", r));
  EXPECT_EQ(r.message, "before");
}

TEST(JsonDecode, NestedAndListOfRecords) {
  Record r;
  ASSERT_FALSE(qv::json::decode(R"({"inner":{"Name":"n"},"ratio":12})", r));
  EXPECT_EQ(r.inner.name, "n");
  EXPECT_DOUBLE_EQ(r.ratio, 12.0);

  std::vector<Inner> list;
  ASSERT_FALSE(qv::json::decode(R"([{"name":"a"},{"name":"b"}])", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "b");
}

// Only what is broken inside strings changes; the replacement follows the
// longest-start rule browsers use, so the page shows what a browser would.
TEST(JsonDecode, RepairStrings) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } const cases[] = {
      {"valid text kept", "{\"a\":\"\xED\x95\x9C \\u00e9 \\uD83D\\uDE00 \xF0\x9F\x98\x80\"}",
       "{\"a\":\"\xED\x95\x9C \\u00e9 \\uD83D\\uDE00 \xF0\x9F\x98\x80\"}"},
      {"lone continuation", "\"x\x80y\"", "\"x" + R + "y\""},
      {"cut before the quote", "\"\xED\x95\"", "\"" + R + "\""},
      {"cut before an escape", "\"\xE2\\n\"", "\"" + R + "\\n\""},
      {"overlong", "\"\xC0\xAF\"", "\"" + R + R + "\""},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "\"" + R + R + R + "\""},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "\"" + R + R + R + R + "\""},
      {"invalid lead", "\"\xF8\xFF\"", "\"" + R + R + "\""},
      {"lone high escape", "\"a\\ud800\"", "\"a\\ufffd\""},
      {"lone low escape", "\"\\uDC00x\"", "\"\\ufffdx\""},
      {"high before a plain escape", "\"\\ud800\\u0041\"", "\"\\ufffd\\u0041\""},
      {"high before a pair", "\"\\ud800\\ud83d\\ude00\"", "\"\\ufffd\\ud83d\\ude00\""},
      {"high cut short", "\"\\ud83d\\ude0\"", "\"\\ufffd\\ude0\""},
      {"escaped backslash is no escape", "\"\\\\ud800\"", "\"\\\\ud800\""},
      {"escaped quote does not end the string", "\"a\\\"\x80\"", "\"a\\\"" + R + "\""},
      {"keys too", "{\"k\xFF\":1}", "{\"k" + R + "\":1}"},
      {"outside strings kept", "{\"a\":1}\x80 \xFF", "{\"a\":1}\x80 \xFF"},
      {"unterminated string", "\"abc\xC3", "\"abc" + R},
      {"backslash at the end", "\"abc\\", "\"abc\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::json::repairStrings(c.in), c.want);
    EXPECT_EQ(qv::json::repairStrings(c.want), c.want);  // nothing left to repair
    // In two pieces, cut anywhere (inside a character, between a backslash
    // and what it escapes): the same text.
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      std::string out;
      qv::json::StringRepair repair;
      repair.feed(std::string_view(c.in).substr(0, cut), out);
      repair.feed(std::string_view(c.in).substr(cut), out);
      repair.finish(out);
      EXPECT_EQ(out, c.want) << "cut at " << cut;
    }
  }
}

// A text read piece by piece, with the list under one key decoded an element
// at a time, decodes to what the whole text decodes to, error included.
TEST(JsonDecode, StreamedDecodeMatchesWholeDecode) {
  const std::string bodies[] = {
      R"({"success":true,"message":"hi","count":7,"items":[{"name":"a"},{"NAME":"b"},{}]})",
      R"({"items":[],"count":1})",
      R"({"Items":[{"name":"folded key"}]})",
      R"({"ITEMS":[{"name":"x"}],"items":[{"name":"exact key wins"}]})",
      R"({"items":[{"name":"first"}],"items":[{"name":"a repeated key keeps its last"},{}]})",
      R"({"items":[{"name":"replaced"}],"items":"not a list"})",
      R"({"items":"not a list","items":[{"name":"a list again"}]})",
      R"({"items":{"name":"an object"}})",
      R"({"items":null,"message":"m"})",
      R"({"items":[null,{"name":"after null"}]})",
      R"({"items":[{"name":1},"text",[{"name":"nested"}],{"name":"last"}]})",
      R"({"success":"yes","items":[{"name":2}],"count":"x"})",
      R"({"items":[{"name":3}],"count":"x"})",
      R"({"inner":{"items":[{"name":"deeper lists are not streamed"}]},"items":[[]]})",
      "{\"items\":[{\"name\":\"a\xFF\\ud800\"}],\"message\":\"\xC3\"}",
      R"({"items":[{"name":"a"}]} trailing <html>)",
      R"({"items":[{"name":"a"},)",
      R"({"items":[{"name":"a"}] "count":1})",
      R"([{"name":"a top-level list"}])",
      R"("text")",
      "",
  };
  const auto same = [](const Record& a, const Record& b) {
    if (a.success != b.success || a.message != b.message || a.count != b.count || a.inner.name != b.inner.name ||
        a.items.has_value() != b.items.has_value()) {
      return false;
    }
    if (!a.items) return true;
    if (a.items->size() != b.items->size()) return false;
    for (std::size_t i = 0; i < a.items->size(); ++i) {
      if ((*a.items)[i].name != (*b.items)[i].name) return false;
    }
    return true;
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Record whole;
    const qv::Error wholeErr = qv::json::decode(body, whole);
    for (std::size_t piece : {1, 3, 64}) {
      SCOPED_TRACE(piece);
      std::size_t at = 0;
      const auto read = [&]() -> std::string_view {
        const std::string_view next = std::string_view(body).substr(std::min(at, body.size()), piece);
        at += next.size();
        return next;
      };
      Record streamed;
      const qv::Error err = qv::json::decodeStreamed<Record, Inner>(read, streamed, "items");
      EXPECT_EQ(err.message(), wholeErr.message());
      EXPECT_TRUE(same(streamed, whole));
    }
  }
}

TEST(JsonDecode, BrokenCharactersDoNotFailTheRecord) {
  Record r;
  ASSERT_FALSE(qv::json::decode("{\"message\":\"a\xFF\\udc00\",\"count\":3,\"items\":[{\"name\":\"\xC3\"},{}]}", r));
  EXPECT_EQ(r.message, "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(r.count, 3);
  ASSERT_TRUE(r.items);
  ASSERT_EQ(r.items->size(), 2u);
  EXPECT_EQ((*r.items)[0].name, "\xEF\xBF\xBD");
}

}  // namespace
