#include "api/records.hpp"

namespace qv::api {

using Json = nlohmann::json;
using Decoder = qv::json::Decoder;

void decodeJson(Decoder& d, LoginResult& r) {
  d.field("success", r.Success);
  d.field("message", r.Message);
  d.field("account_id", r.AccountID);
  d.field("username", r.Username);
  d.field("gmlevel", r.GMLevel);
  d.field("session_token", r.SessionToken);
}

void decodeJson(Decoder& d, AccountInfo& r) {
  d.field("success", r.Success);
  d.field("points", r.Points);
  d.field("unread_mail", r.UnreadMail);
  d.field("last_login", r.LastLogin);
  d.field("account_status", r.AccountStatus);
}

void decodeJson(Decoder& d, NotificationItem& r) {
  d.field("type", r.Type);
  d.field("count", r.Count);
  d.field("label", r.Label);
}

void decodeJson(Decoder& d, NotificationResult& r) {
  d.field("success", r.Success);
  d.field("total", r.Total);
  d.field("latest_notice_id", r.LatestNoticeID);
  d.field("items", r.Items);
  d.field("attended_today", r.AttendedToday);
}

void decodeJson(Decoder& d, FriendEntry& r) {
  d.field("id", r.ID);
  d.field("account_id", r.AccountID);
  d.field("username", r.Username);
  d.field("char_name", r.CharName);
  d.field("level", r.Level);
  d.field("class", r.Class);
  d.field("online", r.Online);
  d.field("last_seen", r.LastSeen);
}

void decodeJson(Decoder& d, FriendsResult& r) {
  d.field("success", r.Success);
  d.field("friends", r.Friends);
  d.field("received", r.Received);
  d.field("sent", r.Sent);
}

void decodeJson(Decoder& d, FriendActionResult& r) {
  d.field("success", r.Success);
  d.field("message", r.Message);
}

void decodeJson(Decoder& d, serverStatusRaw::UptimeRaw& r) {
  d.field("seconds", r.Seconds);
  d.field("text", r.Text);
}
void decodeJson(Decoder& d, serverStatusRaw::PeakRaw& r) { d.field("all_time", r.AllTime); }
void decodeJson(Decoder& d, serverStatusRaw::CapacityRaw& r) { d.field("percent", r.Percent); }
void decodeJson(Decoder& d, serverStatusRaw::PerformanceRaw& r) { d.field("avg_ping", r.AvgPing); }
void decodeJson(Decoder& d, serverStatusRaw::VersionRaw& r) { d.field("core", r.Core); }
void decodeJson(Decoder& d, serverStatusRaw::RatesRaw& r) { d.field("exp", r.Exp); }

void decodeJson(Decoder& d, serverStatusRaw& r) {
  d.field("success", r.Success);
  d.field("status", r.Status);
  d.field("online", r.Online);
  d.field("maintenance", r.Maintenance);
  d.field("online_players", r.OnlinePlayers);
  d.field("realm_name", r.RealmName);
  d.field("uptime", r.Uptime);
  d.field("peak", r.Peak);
  d.field("capacity", r.Capacity);
  d.field("performance", r.Performance);
  d.field("version", r.Version);
  d.field("rates", r.Rates);
}

void decodeJson(Decoder& d, Notice& r) {
  d.field("id", r.ID);
  d.field("title", r.Title);
  d.field("content", r.Content);
  d.field("notice_type", r.NoticeType);
  d.field("created_at", r.CreatedAt);
  d.field("author_name", r.AuthorName);
  d.field("url", r.URL);
}

void decodeJson(Decoder& d, noticesRaw& r) {
  d.field("success", r.Success);
  d.field("notices", r.Notices);
}

void decodeJson(Decoder& d, UpdateInfo& r) {
  d.field("has_update", r.HasUpdate);
  d.field("version", r.Version);
  d.field("notes", r.Notes);
  d.field("download_url", r.DownloadURL);
  d.field("file_size", r.FileSize);
  d.field("file_hash", r.FileHash);
}

void decodeJson(Decoder& d, FileEntry& r) {
  d.field("file_path", r.FilePath);
  d.field("file_hash", r.FileHash);
  d.field("file_size", r.FileSize);
  d.field("file_type", r.FileType);
  d.field("is_critical", r.IsCritical);
  d.field("download_url", r.DownloadURL);
  d.field("description", r.Description);
}

void decodeJson(Decoder& d, ManifestResponse& r) {
  d.field("success", r.Success);
  d.field("files", r.Files);
  d.field("total_files", r.TotalFiles);
  d.field("critical_files", r.CriticalFiles);
}

void decodeJson(Decoder& d, ExcludePattern& r) {
  d.field("path_pattern", r.PathPattern);
  d.field("description", r.Description);
}

void decodeJson(Decoder& d, ExcludeResponse& r) {
  d.field("success", r.Success);
  d.field("patterns", r.Patterns);
  d.field("total_patterns", r.TotalPatterns);
}

void to_json(Json& j, const LoginResult& r) {
  j = Json{{"success", r.Success},       {"message", r.Message}, {"account_id", r.AccountID},
           {"username", r.Username},     {"gmlevel", r.GMLevel}, {"session_token", r.SessionToken}};
}

void to_json(Json& j, const AccountInfo& r) {
  j = Json{{"success", r.Success},
           {"points", r.Points},
           {"unread_mail", r.UnreadMail},
           {"last_login", r.LastLogin},
           {"account_status", r.AccountStatus}};
}

void to_json(Json& j, const NotificationItem& r) {
  j = Json{{"type", r.Type}, {"count", r.Count}, {"label", r.Label}};
}

void to_json(Json& j, const NotificationResult& r) {
  j = Json{{"success", r.Success},
           {"total", r.Total},
           {"latest_notice_id", r.LatestNoticeID},
           {"items", optionalListJson(r.Items)},
           {"attended_today", r.AttendedToday}};
}

void to_json(Json& j, const FriendEntry& r) {
  j = Json{{"id", r.ID},       {"account_id", r.AccountID}, {"username", r.Username}, {"char_name", r.CharName},
           {"level", r.Level}, {"class", r.Class},          {"online", r.Online},     {"last_seen", r.LastSeen}};
}

void to_json(Json& j, const FriendsResult& r) {
  j = Json{{"success", r.Success},
           {"friends", optionalListJson(r.Friends)},
           {"received", optionalListJson(r.Received)},
           {"sent", optionalListJson(r.Sent)}};
}

void to_json(Json& j, const FriendActionResult& r) {
  j = Json{{"success", r.Success}, {"message", r.Message}};
}

void to_json(Json& j, const ServerStatus& r) {
  j = Json{{"status", r.Status},
           {"online", r.Online},
           {"maintenance", r.Maintenance},
           {"online_players", r.OnlinePlayers},
           {"realm_name", r.RealmName},
           {"uptime_text", r.UptimeText},
           {"uptime_seconds", r.UptimeSecs},
           {"peak_all_time", r.PeakAllTime},
           {"capacity_pct", r.CapacityPct},
           {"avg_ping", r.AvgPing},
           {"core_version", r.CoreVersion},
           {"exp_rate", r.ExpRate}};
}

void to_json(Json& j, const Notice& r) {
  j = Json{{"id", r.ID},
           {"title", r.Title},
           {"content", r.Content},
           {"notice_type", r.NoticeType},
           {"created_at", r.CreatedAt},
           {"author_name", r.AuthorName},
           {"url", r.URL}};
}

void to_json(Json& j, const UpdateInfo& r) {
  j = Json{{"has_update", r.HasUpdate},     {"version", r.Version},    {"notes", r.Notes},
           {"download_url", r.DownloadURL}, {"file_size", r.FileSize}, {"file_hash", r.FileHash}};
}

void to_json(Json& j, const FileEntry& r) {
  j = Json{{"file_path", r.FilePath},       {"file_hash", r.FileHash},    {"file_size", r.FileSize},
           {"file_type", r.FileType},       {"is_critical", r.IsCritical}, {"download_url", r.DownloadURL},
           {"description", r.Description}};
}

void to_json(Json& j, const ManifestResponse& r) {
  j = Json{{"success", r.Success},
           {"files", optionalListJson(r.Files)},
           {"total_files", r.TotalFiles},
           {"critical_files", r.CriticalFiles}};
}

void to_json(Json& j, const ExcludePattern& r) {
  j = Json{{"path_pattern", r.PathPattern}, {"description", r.Description}};
}

void to_json(Json& j, const ExcludeResponse& r) {
  j = Json{{"success", r.Success}, {"patterns", optionalListJson(r.Patterns)}, {"total_patterns", r.TotalPatterns}};
}

}  // namespace qv::api
