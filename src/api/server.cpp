/*
 * Asks the launcher endpoint for the server status, the notices and a newer launcher, and turns
 * the replies into records. Each request goes through exchange, whose error returns at once beside
 * an offline or empty record; otherwise the body is decoded. The overloads without an endpoint run
 * the same code against defaultEndpoint().
 */
#include "api/server.hpp"

#include "core/query_escape.hpp"

namespace qv::api {

namespace {

ServerStatus offline() {
  ServerStatus s;
  s.Status = "offline";
  return s;
}

}  // namespace

ServerStatus flattenServerStatus(const serverStatusRaw& raw) {
  ServerStatus s;
  s.Status = raw.Status;
  s.Online = raw.Online;
  s.Maintenance = raw.Maintenance;
  s.OnlinePlayers = raw.OnlinePlayers;
  s.RealmName = raw.RealmName;
  s.UptimeText = raw.Uptime.Text;
  s.UptimeSecs = raw.Uptime.Seconds;
  s.PeakAllTime = raw.Peak.AllTime;
  s.CapacityPct = raw.Capacity.Percent;
  s.AvgPing = raw.Performance.AvgPing;
  s.CoreVersion = raw.Version.Core;
  s.ExpRate = raw.Rates.Exp;
  return s;
}

Result<ServerStatus> GetServerStatus(const Endpoint& endpoint) {
  auto reply = exchange(endpoint, "/launcher_v2.php?action=server_status", keyHeaders(), std::nullopt);
  if (!reply.ok()) return {offline(), reply.err};
  serverStatusRaw raw;
  // A reply that fails to decode drops whatever reached raw, so the page never gets a half-filled
  // status.
  if (Error err = json::decode(reply.value, raw)) return {offline(), err};
  // The reply's own success flag is not consulted.
  return {flattenServerStatus(raw), {}};
}

Result<std::optional<std::vector<Notice>>> GetNotices(const Endpoint& endpoint) {
  auto reply = exchange(endpoint, "/launcher_v2.php?action=get_notices", keyHeaders(), std::nullopt);
  if (!reply.ok()) return {std::nullopt, reply.err};
  noticesRaw raw;
  if (Error err = json::decode(reply.value, raw)) return {std::nullopt, err};
  // No list can also come with no error, when the reply lacks the key; only err tells that from a
  // failure.
  return {std::move(raw.Notices), {}};
}

Result<UpdateInfo> CheckLauncherUpdate(const Endpoint& endpoint, const std::string& version) {
  // Escaped so that a character such as & in the version cannot start another query parameter.
  auto reply = exchange(endpoint, "/launcher_v2.php?action=check_quorvane_version&version=" + queryEscape(version),
                        keyHeaders(), std::nullopt);
  if (!reply.ok()) return {UpdateInfo{}, reply.err};
  UpdateInfo info;
  (void)json::decode(reply.value, info);  // used as far as it decoded
  // A bare path is taken from the root of the server's host, not the API path.
  if (info.HasUpdate && !info.DownloadURL.empty() && info.DownloadURL.front() == '/') {
    info.DownloadURL = endpoint.scheme + "://" + endpoint.domain + info.DownloadURL;
  }
  return {std::move(info), {}};
}

Result<ServerStatus> GetServerStatus() { return GetServerStatus(defaultEndpoint()); }
Result<std::optional<std::vector<Notice>>> GetNotices() { return GetNotices(defaultEndpoint()); }
Result<UpdateInfo> CheckLauncherUpdate(const std::string& version) {
  return CheckLauncherUpdate(defaultEndpoint(), version);
}

}  // namespace qv::api
