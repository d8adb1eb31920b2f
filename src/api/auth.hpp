// Session and account calls: sign-in, sign-out, the client-type update, the
// account summary and the notification counters.
#pragma once

#include <string>

#include "api/client.hpp"
#include "api/records.hpp"
#include "core/error.hpp"

namespace qv::api {

// An empty client type is sent as "tbc". A refused sign-in is a record with
// Success false, not an error.
Result<LoginResult> Login(const std::string& username, const std::string& password, const std::string& clientType);
Error Logout(const std::string& token);
// Sends nothing unless the type is exactly "tbc" or "classic".
Error UpdateClientType(const std::string& token, const std::string& clientType);
Result<AccountInfo> GetAccountInfo(const std::string& token);
Result<NotificationResult> GetNotifications(const std::string& token);

Result<LoginResult> Login(const Endpoint& endpoint, const std::string& username, const std::string& password,
                          const std::string& clientType);
Error Logout(const Endpoint& endpoint, const std::string& token);
Error UpdateClientType(const Endpoint& endpoint, const std::string& token, const std::string& clientType);
Result<AccountInfo> GetAccountInfo(const Endpoint& endpoint, const std::string& token);
Result<NotificationResult> GetNotifications(const Endpoint& endpoint, const std::string& token);

}  // namespace qv::api
