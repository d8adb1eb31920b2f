// The records the server sends and the page receives. Field names follow the
// server's vocabulary; each record decodes leniently from the reply and
// writes the same snake_case keys for the page. A list that the reply may
// leave out is optional: absent gives null, present-but-empty gives [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_decode.hpp"

namespace qv::api {

// ---- session and account ----

struct LoginResult {
  bool Success = false;
  std::string Message;
  std::int64_t AccountID = 0;
  std::string Username;
  std::int64_t GMLevel = 0;
  std::string SessionToken;
};

struct AccountInfo {
  bool Success = false;
  std::int64_t Points = 0;
  std::int64_t UnreadMail = 0;
  std::string LastLogin;
  std::string AccountStatus;
};

struct NotificationItem {
  std::string Type;
  std::int64_t Count = 0;
  std::string Label;
};

struct NotificationResult {
  bool Success = false;
  std::int64_t Total = 0;
  std::int64_t LatestNoticeID = 0;
  std::optional<std::vector<NotificationItem>> Items;
  // Computed from Items by the call, never taken from the reply.
  bool AttendedToday = false;
};

// ---- friends ----

struct FriendEntry {
  std::int64_t ID = 0;
  std::int64_t AccountID = 0;
  std::string Username;
  std::string CharName;
  std::int64_t Level = 0;
  std::int64_t Class = 0;
  bool Online = false;
  std::int64_t LastSeen = 0;
};

struct FriendsResult {
  bool Success = false;
  std::optional<std::vector<FriendEntry>> Friends;
  std::optional<std::vector<FriendEntry>> Received;
  std::optional<std::vector<FriendEntry>> Sent;
};

// Also the shape of the client-type update reply.
struct FriendActionResult {
  bool Success = false;
  std::string Message;
};

// ---- server information and launcher version ----

// The status reply as the server nests it.
struct serverStatusRaw {
  struct UptimeRaw {
    std::int64_t Seconds = 0;
    std::string Text;
  };
  struct PeakRaw {
    std::int64_t AllTime = 0;
  };
  struct CapacityRaw {
    double Percent = 0;
  };
  struct PerformanceRaw {
    std::int64_t AvgPing = 0;
  };
  struct VersionRaw {
    std::string Core;
  };
  struct RatesRaw {
    std::int64_t Exp = 0;
  };

  bool Success = false;
  std::string Status;
  bool Online = false;
  bool Maintenance = false;
  std::int64_t OnlinePlayers = 0;
  std::string RealmName;
  UptimeRaw Uptime;
  PeakRaw Peak;
  CapacityRaw Capacity;
  PerformanceRaw Performance;
  VersionRaw Version;
  RatesRaw Rates;
};

// The flattened status the page receives.
struct ServerStatus {
  std::string Status;
  bool Online = false;
  bool Maintenance = false;
  std::int64_t OnlinePlayers = 0;
  std::string RealmName;
  std::string UptimeText;
  std::int64_t UptimeSecs = 0;
  std::int64_t PeakAllTime = 0;
  double CapacityPct = 0;
  std::int64_t AvgPing = 0;
  std::string CoreVersion;
  std::int64_t ExpRate = 0;
};

struct Notice {
  std::int64_t ID = 0;
  std::string Title;
  std::string Content;
  std::string NoticeType;
  std::string CreatedAt;
  std::string AuthorName;
  std::string URL;
};

struct noticesRaw {
  bool Success = false;
  std::optional<std::vector<Notice>> Notices;
};

struct UpdateInfo {
  bool HasUpdate = false;
  std::string Version;
  std::string Notes;
  std::string DownloadURL;
  std::int64_t FileSize = 0;
  std::string FileHash;
};

// ---- file manifests ----

// One file the installation must hold; also the unit of work of scan and repair.
struct FileEntry {
  std::string FilePath;
  std::string FileHash;
  std::int64_t FileSize = 0;
  std::string FileType;
  std::int64_t IsCritical = 0;  // an integer on the wire, not a boolean
  std::string DownloadURL;
  std::string Description;

  bool operator==(const FileEntry&) const = default;
};

struct ManifestResponse {
  bool Success = false;
  std::optional<std::vector<FileEntry>> Files;
  std::int64_t TotalFiles = 0;
  std::int64_t CriticalFiles = 0;
};

struct ExcludePattern {
  std::string PathPattern;
  std::string Description;
};

struct ExcludeResponse {
  bool Success = false;
  std::optional<std::vector<ExcludePattern>> Patterns;
  std::int64_t TotalPatterns = 0;
};

// Lenient decoders (found by argument-dependent lookup from qv::json::decode).
void decodeJson(json::Decoder& d, LoginResult& r);
void decodeJson(json::Decoder& d, AccountInfo& r);
void decodeJson(json::Decoder& d, NotificationItem& r);
void decodeJson(json::Decoder& d, NotificationResult& r);
void decodeJson(json::Decoder& d, FriendEntry& r);
void decodeJson(json::Decoder& d, FriendsResult& r);
void decodeJson(json::Decoder& d, FriendActionResult& r);
void decodeJson(json::Decoder& d, serverStatusRaw::UptimeRaw& r);
void decodeJson(json::Decoder& d, serverStatusRaw::PeakRaw& r);
void decodeJson(json::Decoder& d, serverStatusRaw::CapacityRaw& r);
void decodeJson(json::Decoder& d, serverStatusRaw::PerformanceRaw& r);
void decodeJson(json::Decoder& d, serverStatusRaw::VersionRaw& r);
void decodeJson(json::Decoder& d, serverStatusRaw::RatesRaw& r);
void decodeJson(json::Decoder& d, serverStatusRaw& r);
void decodeJson(json::Decoder& d, Notice& r);
void decodeJson(json::Decoder& d, noticesRaw& r);
void decodeJson(json::Decoder& d, UpdateInfo& r);
void decodeJson(json::Decoder& d, FileEntry& r);
void decodeJson(json::Decoder& d, ManifestResponse& r);
void decodeJson(json::Decoder& d, ExcludePattern& r);
void decodeJson(json::Decoder& d, ExcludeResponse& r);

// The JSON the page receives (nlohmann finds these by argument-dependent lookup).
void to_json(nlohmann::json& j, const LoginResult& r);
void to_json(nlohmann::json& j, const AccountInfo& r);
void to_json(nlohmann::json& j, const NotificationItem& r);
void to_json(nlohmann::json& j, const NotificationResult& r);
void to_json(nlohmann::json& j, const FriendEntry& r);
void to_json(nlohmann::json& j, const FriendsResult& r);
void to_json(nlohmann::json& j, const FriendActionResult& r);
void to_json(nlohmann::json& j, const ServerStatus& r);
void to_json(nlohmann::json& j, const Notice& r);
void to_json(nlohmann::json& j, const UpdateInfo& r);
void to_json(nlohmann::json& j, const FileEntry& r);
void to_json(nlohmann::json& j, const ManifestResponse& r);
void to_json(nlohmann::json& j, const ExcludePattern& r);
void to_json(nlohmann::json& j, const ExcludeResponse& r);

// An optional list as the page sees it: null when absent, else the array.
template <typename T>
nlohmann::json optionalListJson(const std::optional<std::vector<T>>& list) {
  return list ? nlohmann::json(*list) : nlohmann::json(nullptr);
}

}  // namespace qv::api
