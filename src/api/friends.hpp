// Friends calls: the lists, and sending, answering and ending a friendship.
#pragma once

#include <cstdint>
#include <string>

#include "api/client.hpp"
#include "api/records.hpp"
#include "core/error.hpp"

namespace qv::api {

Result<FriendsResult> GetFriends(const std::string& token);
Result<FriendActionResult> AddFriend(const std::string& token, const std::string& target);
Result<FriendActionResult> RespondFriend(const std::string& token, std::int64_t friendID, bool accept);
Result<FriendActionResult> RemoveFriend(const std::string& token, std::int64_t friendID);

Result<FriendsResult> GetFriends(const Endpoint& endpoint, const std::string& token);
Result<FriendActionResult> AddFriend(const Endpoint& endpoint, const std::string& token, const std::string& target);
Result<FriendActionResult> RespondFriend(const Endpoint& endpoint, const std::string& token, std::int64_t friendID,
                                         bool accept);
Result<FriendActionResult> RemoveFriend(const Endpoint& endpoint, const std::string& token, std::int64_t friendID);

}  // namespace qv::api
