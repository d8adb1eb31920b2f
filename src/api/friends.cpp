#include "api/friends.hpp"

namespace qv::api {

namespace {

// The three actions share one shape: only a transport failure is an error.
Result<FriendActionResult> friendAction(const Endpoint& endpoint, const std::string& token, const char* action,
                                        const nlohmann::json& body) {
  auto reply = exchange(endpoint, std::string("/launcher_v2.php?action=") + action, sessionHeaders(token),
                        jsonBody(body));
  if (!reply.ok()) return {FriendActionResult{}, Error::wrap("서버 연결 실패", reply.err)};
  FriendActionResult result;
  (void)json::decode(reply.value, result);  // an unreadable reply reads as not successful
  return {std::move(result), {}};
}

}  // namespace

Result<FriendsResult> GetFriends(const Endpoint& endpoint, const std::string& token) {
  auto reply = exchange(endpoint, "/launcher_v2.php?action=friends_list", sessionHeaders(token), std::nullopt);
  if (!reply.ok()) return {FriendsResult{}, Error::wrap("서버 연결 실패", reply.err)};
  FriendsResult result;
  if (Error err = json::decode(reply.value, result)) return {FriendsResult{}, Error::wrap("응답 파싱 실패", err)};
  return {std::move(result), {}};
}

Result<FriendActionResult> AddFriend(const Endpoint& endpoint, const std::string& token, const std::string& target) {
  return friendAction(endpoint, token, "friends_add", {{"target", target}});
}

Result<FriendActionResult> RespondFriend(const Endpoint& endpoint, const std::string& token, std::int64_t friendID,
                                         bool accept) {
  return friendAction(endpoint, token, "friends_respond", {{"accept", accept}, {"friend_id", friendID}});
}

Result<FriendActionResult> RemoveFriend(const Endpoint& endpoint, const std::string& token, std::int64_t friendID) {
  return friendAction(endpoint, token, "friends_remove", {{"friend_id", friendID}});
}

Result<FriendsResult> GetFriends(const std::string& token) { return GetFriends(defaultEndpoint(), token); }
Result<FriendActionResult> AddFriend(const std::string& token, const std::string& target) {
  return AddFriend(defaultEndpoint(), token, target);
}
Result<FriendActionResult> RespondFriend(const std::string& token, std::int64_t friendID, bool accept) {
  return RespondFriend(defaultEndpoint(), token, friendID, accept);
}
Result<FriendActionResult> RemoveFriend(const std::string& token, std::int64_t friendID) {
  return RemoveFriend(defaultEndpoint(), token, friendID);
}

}  // namespace qv::api
