#include "api/auth.hpp"

namespace qv::api {

namespace {
const char* const kAuthScript = "/launcher_auth.php";
}

Result<LoginResult> Login(const Endpoint& endpoint, const std::string& username, const std::string& password,
                          const std::string& clientType) {
  const nlohmann::json body = {
      {"action", "login"},     {"client_type", clientType.empty() ? "tbc" : clientType},
      {"launcher_auth", true}, {"password", password},
      {"realm_id", 2},         {"username", username},
  };
  auto reply = exchange(endpoint, kAuthScript, loginHeaders(), jsonBody(body));
  if (!reply.ok()) return {LoginResult{}, Error::wrap("서버 연결 실패", reply.err)};
  LoginResult result;
  if (Error err = json::decode(reply.value, result)) return {LoginResult{}, Error::wrap("응답 파싱 실패", err)};
  return {std::move(result), {}};
}

Error Logout(const Endpoint& endpoint, const std::string& token) {
  return exchangeUnread(endpoint, kAuthScript, sessionHeaders(token), jsonBody({{"action", "logout"}}));
}

Error UpdateClientType(const Endpoint& endpoint, const std::string& token, const std::string& clientType) {
  if (clientType != "tbc" && clientType != "classic") return {};
  const nlohmann::json body = {{"action", "update_client_type"}, {"client_type", clientType}};
  auto reply = exchange(endpoint, kAuthScript, sessionHeaders(token), jsonBody(body));
  if (!reply.ok()) return Error::wrap("서버 연결 실패", reply.err);
  FriendActionResult result;
  (void)json::decode(reply.value, result);  // an unreadable reply counts as a refusal
  if (!result.Success) return Error("client_type 업데이트 실패: " + result.Message);
  return {};
}

Result<AccountInfo> GetAccountInfo(const Endpoint& endpoint, const std::string& token) {
  auto reply = exchange(endpoint, "/launcher_v2.php?action=get_account_info", sessionHeaders(token), std::nullopt);
  if (!reply.ok()) return {AccountInfo{}, reply.err};
  AccountInfo result;
  (void)json::decode(reply.value, result);  // used as far as it decoded
  return {std::move(result), {}};
}

Result<NotificationResult> GetNotifications(const Endpoint& endpoint, const std::string& token) {
  auto reply = exchange(endpoint, "/launcher_v2.php?action=get_notifications", sessionHeaders(token),
                        jsonBody({{"action", "get_notifications"}}));
  if (!reply.ok()) return {NotificationResult{}, reply.err};
  NotificationResult result;
  (void)json::decode(reply.value, result);  // used as far as it decoded
  // An open "attendance" item means today's check-in is still pending.
  result.AttendedToday = true;
  if (result.Items) {
    for (const auto& item : *result.Items) {
      if (item.Type == "attendance") {
        result.AttendedToday = false;
        break;
      }
    }
  }
  return {std::move(result), {}};
}

Result<LoginResult> Login(const std::string& username, const std::string& password, const std::string& clientType) {
  return Login(defaultEndpoint(), username, password, clientType);
}
Error Logout(const std::string& token) { return Logout(defaultEndpoint(), token); }
Error UpdateClientType(const std::string& token, const std::string& clientType) {
  return UpdateClientType(defaultEndpoint(), token, clientType);
}
Result<AccountInfo> GetAccountInfo(const std::string& token) { return GetAccountInfo(defaultEndpoint(), token); }
Result<NotificationResult> GetNotifications(const std::string& token) {
  return GetNotifications(defaultEndpoint(), token);
}

}  // namespace qv::api
