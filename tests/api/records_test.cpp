// The JSON keys of every record, as the page reads them: a reply carrying
// every key decodes and writes back to the same object.
#include "api/records.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace qv::api;

// T starts from its defaults, so a key that decode ignores shows up as a default value or null in
// the returned object. The table stores each instantiation as a plain function from json to json,
// which lets one loop cover unrelated record types.
template <typename T>
json roundTrip(const json& in) {
  T record;
  qv::Error err = qv::json::decode(in.dump(), record);
  // EXPECT is needed because ASSERT's bare return does not compile in a function that returns a
  // value.
  EXPECT_FALSE(err) << err.message();
  return json(record);
}

TEST(ApiRecords, KeysRoundTrip) {
  // A braced list becomes an object only when every element is a pair starting with a string. So
  // {friendEntry} further down is an array holding one object.
  const json friendEntry = {{"id", 4},        {"account_id", 9}, {"username", "ann"}, {"char_name", "Kael"},
                            {"level", 70},    {"class", 8},      {"online", true},    {"last_seen", 1700000000}};
  const json fileEntry = {{"file_path", "Data/a.MPQ"}, {"file_hash", "ab12"},  {"file_size", 5},
                          {"file_type", "mpq"},        {"is_critical", 1},     {"download_url", "http://h/a"},
                          {"description", "d"}};
  struct Case {
    const char* name;
    json in;
    std::function<json(const json&)> run;
  };
  const Case cases[] = {
      {"LoginResult",
       {{"success", true}, {"message", "m"}, {"account_id", 5}, {"username", "u"}, {"gmlevel", 3}, {"session_token", "t"}},
       roundTrip<LoginResult>},
      {"AccountInfo",
       {{"success", true}, {"points", 10}, {"unread_mail", 2}, {"last_login", "2026-01-01 00:00:00"},
        {"account_status", "active"}},
       roundTrip<AccountInfo>},
      {"NotificationResult",
       {{"success", true}, {"total", 3}, {"latest_notice_id", 8},
        {"items", {{{"type", "attendance"}, {"count", 1}, {"label", "출석"}}}}, {"attended_today", true}},
       roundTrip<NotificationResult>},
      {"FriendsResult",
       {{"success", true}, {"friends", {friendEntry}}, {"received", json::array()}, {"sent", {friendEntry}}},
       roundTrip<FriendsResult>},
      {"FriendActionResult", {{"success", true}, {"message", "ok"}}, roundTrip<FriendActionResult>},
      {"Notice",
       {{"id", 1}, {"title", "t"}, {"content", "c"}, {"notice_type", "critical"}, {"created_at", "2026-01-01 10:00:00"},
        {"author_name", "a"}, {"url", "http://x"}},
       roundTrip<Notice>},
      {"UpdateInfo",
       {{"has_update", true}, {"version", "3.6.0"}, {"notes", "a\nb"}, {"download_url", "http://h/Q.exe"},
        {"file_size", 123}, {"file_hash", "ff"}},
       roundTrip<UpdateInfo>},
      {"FileEntry", fileEntry, roundTrip<FileEntry>},
      {"ManifestResponse", {{"success", true}, {"files", {fileEntry}}, {"total_files", 1}, {"critical_files", 1}},
       roundTrip<ManifestResponse>},
      {"ExcludeResponse",
       {{"success", true}, {"patterns", {{{"path_pattern", "WTF/"}, {"description", "d"}}}}, {"total_patterns", 1}},
       roundTrip<ExcludeResponse>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Objects compare by key and value, so the order written in the table does not matter, while a
    // missing, renamed or extra key fails.
    EXPECT_EQ(c.run(c.in), c.in);
  }
}

// A list that was never set is written as null, and one set but empty as []. FriendsResult{} gives
// null for friends; after emplace() the same key gives [].
TEST(ApiRecords, AbsentListsAreNullForThePage) {
  EXPECT_TRUE(json(FriendsResult{})["friends"].is_null());
  EXPECT_TRUE(json(NotificationResult{})["items"].is_null());
  FriendsResult f;
  f.Friends.emplace();
  EXPECT_EQ(json(f)["friends"], json::array());
  // The dump has its keys in alphabetical order, not in the order of the record's fields.
  EXPECT_EQ(json(f).dump(), R"({"friends":[],"received":null,"sent":null,"success":false})");
}

}  // namespace
