// The demo server's accounts, sessions, friendships, notices and realm state,
// kept in memory. Every method answers the reply body of one API action; the
// HTTP side only routes to them. Safe to call from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::devserver {

using Json = nlohmann::json;

struct ApiReply {
  int status = 200;
  Json body;
};

// A sign-in that works on the demo server (also printed at start).
struct DemoLogin {
  const char* username;
  const char* password;
  const char* kind;  // what the page shows for it
};
const std::vector<DemoLogin>& demoLogins();

class DemoWorld {
 public:
  // `siteBase` ("http://127.0.0.1:N") is where notice links point.
  explicit DemoWorld(std::string siteBase);

  // `count` more players, every one a friend of the demo account (half of
  // them online), for a friends list longer than the panel.
  void addCrowd(int count);

  // "/launcher_auth.php": the action is named in the body.
  ApiReply auth(const Json& body, const std::string& token);
  // "/launcher_v2.php" session actions; `body` is null for GET requests.
  ApiReply accountInfo(const std::string& token);
  ApiReply notifications(const std::string& token);
  ApiReply friendsList(const std::string& token);
  ApiReply friendsAdd(const std::string& token, const Json& body);
  ApiReply friendsRespond(const std::string& token, const Json& body);
  ApiReply friendsRemove(const std::string& token, const Json& body);
  // No session needed.
  ApiReply serverStatus();
  // The realm's state as the status call reports it: "online", "maintenance"
  // or "offline". While it is not online only staff accounts can sign in.
  static bool validRealmState(const std::string& state);
  void setRealmState(const std::string& state);
  std::string realmState() const;
  ApiReply notices();
  // The notice of this id as a small web page; empty when there is none.
  std::string noticePage(std::int64_t id) const;

 private:
  struct Account {
    std::int64_t id = 0;
    std::string username;
    std::string passwordHash;  // SHA-256 hex; empty: cannot sign in
    std::string charName;
    std::int64_t level = 0;
    std::int64_t cls = 0;
    std::int64_t gmLevel = 0;
    std::int64_t points = 0;
    std::int64_t unreadMail = 0;
    bool attendanceOpen = false;
    bool online = false;  // sample players; demo logins are online while signed in
    std::int64_t lastSeen = 0;
    std::string lastLogin;
    std::string status = "active";
  };
  struct Session {
    std::int64_t accountId = 0;
    std::string clientType;
  };
  struct Relation {
    std::int64_t id = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool accepted = false;
  };
  struct NoticeRecord {
    std::int64_t id = 0;
    std::string title;
    std::string content;
    std::string type;
    std::string createdAt;
    std::string author;
    bool linked = false;  // only these carry a page address
  };

  ApiReply login(const Json& body);
  ApiReply logout(const std::string& token);
  ApiReply updateClientType(const std::string& token, const Json& body);

  // The signed-in account of a token, or nullptr (caller holds the lock).
  Account* sessionAccount(const std::string& token);
  Account* findAccount(std::int64_t id);
  Account* findPlayer(const std::string& name);
  bool isOnline(const Account& a) const;
  Json friendEntry(const Relation& r, std::int64_t self) const;
  std::int64_t pendingReceived(std::int64_t self) const;

  std::string siteBase_;
  std::chrono::system_clock::time_point started_;
  mutable std::mutex mu_;
  std::vector<Account> accounts_;
  std::map<std::string, Session> sessions_;
  std::vector<Relation> relations_;
  std::int64_t nextRelationId_ = 1;
  std::vector<NoticeRecord> notices_;
  std::string realmState_ = "online";
};

}  // namespace qv::devserver
