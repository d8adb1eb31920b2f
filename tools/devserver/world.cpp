#include "devserver/world.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "devserver/sample_data.hpp"

namespace qv::devserver {
namespace {

constexpr std::int64_t RealmID = 2;

ApiReply refuse(std::string message, int status = 200) {
  return {status, Json{{"success", false}, {"message", std::move(message)}}};
}

ApiReply notSignedIn() { return refuse("세션이 만료되었습니다. 다시 로그인해 주세요.", 401); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string localTime(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A fresh unguessable session token.
std::string newToken() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

bool sameHash(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* text(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::int64_t> integer(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::string uptimeText(std::int64_t secs) {
  const std::int64_t days = secs / 86400, hours = secs % 86400 / 3600, minutes = secs % 3600 / 60;
  return std::to_string(days) + "일 " + std::to_string(hours) + "시간 " + std::to_string(minutes) + "분";
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

const std::vector<DemoLogin>& demoLogins() {
  static const std::vector<DemoLogin> logins = {
      {"demo", "demo1234", "player"},
      {"gm", "gm1234", "GM, level 1"},
      {"admin", "admin1234", "administrator, level 3"},
      {"dormant", "dormant1234", "player whose account is inactive"},
  };
  return logins;
}

DemoWorld::DemoWorld(std::string siteBase)
    : siteBase_(std::move(siteBase)), started_(std::chrono::system_clock::now()) {
  using namespace std::chrono;
  const auto ago = [&](hours h) { return unixSeconds(started_ - h); };
  const auto pw = [](const char* p) { return sha256Hex(p); };
  const auto day = [](int n) { return hours(24 * n); };

  // id, username, password, character, level, class, gm, points, mail, attendance open, online, last seen,
  // last login, account status
  accounts_ = {
      {1001, "demo", pw("demo1234"), "데모용사", 70, 8, 0, 12500, 3, true, false, ago(hours(26)), localTime(started_ - hours(26))},
      {1002, "admin", pw("admin1234"), "잿빛수호자", 70, 2, 3, 99000, 0, false, false, ago(hours(5)),
       localTime(started_ - hours(5))},
      {1003, "gm", pw("gm1234"), "하늘지기", 70, 5, 1, 4200, 1, true, false, ago(hours(9)), localTime(started_ - hours(9))},
      {1004, "dormant", pw("dormant1234"), "잠든곰", 32, 11, 0, 150, 0, true, false, ago(day(400)),
       localTime(started_ - day(400)), "inactive"},
      {2001, "frostwind", "", "서리바람", 70, 8, 0, 0, 0, false, true, ago(hours(0)), ""},
      {2002, "redmoon", "", "붉은달", 68, 1, 0, 0, 0, false, false, ago(hours(3)), ""},
      {2003, "silverarrow", "", "은빛화살", 70, 3, 0, 0, 0, false, true, ago(hours(0)), ""},
      {2004, "dawnstar", "", "새벽별", 45, 5, 0, 0, 0, false, false, ago(day(3)), ""},
      {2005, "wanderer", "", "", 0, 0, 0, 0, 0, false, false, 0, ""},
      {2006, "shadowblade", "", "그림자칼날", 62, 4, 0, 0, 0, false, true, ago(hours(0)), ""},
      {2007, "earthsong", "", "대지의노래", 58, 7, 0, 0, 0, false, false, ago(day(40)), ""},
      {2008, "flamehand", "", "불꽃손", 70, 9, 0, 0, 0, false, false, ago(hours(8)), ""},
      {2009, "moonleaf", "", "달빛잎새", 66, 11, 0, 0, 0, false, true, ago(hours(0)), ""},
      {2010, "starfall", "", "별똥별", 70, 11, 0, 0, 0, false, true, ago(hours(0)), ""},
      {2011, "brighthammer", "", "빛의망치", 70, 2, 0, 0, 0, false, false, ago(hours(2)), ""},
      {2012, "nightowl", "", "밤부엉이", 61, 4, 0, 0, 0, false, false, ago(hours(12)), ""},
      {2013, "greenvine", "", "푸른덩굴", 67, 7, 0, 0, 0, false, true, ago(hours(0)), ""},
      {2014, "ashcaller", "", "재부름", 64, 9, 0, 0, 0, false, false, ago(day(2)), ""},
      {2015, "newleaf", "", "", 0, 0, 0, 0, 0, false, true, ago(hours(0)), ""},
      {2016, "quietriver", "", "고요한강", 50, 3, 0, 0, 0, false, false, ago(day(7)), ""},
  };

  const auto relate = [&](std::int64_t from, std::int64_t to, bool accepted) {
    relations_.push_back({nextRelationId_++, from, to, accepted});
  };
  // demo: friends of every class, online and offline, with and without a
  // character; requests received and sent.
  relate(1001, 2001, true);
  relate(2002, 1001, true);
  relate(1001, 2003, true);
  relate(1001, 2004, true);
  relate(2005, 1001, true);
  relate(1001, 1002, true);
  relate(2006, 1001, false);
  relate(2007, 1001, false);
  relate(1001, 2008, false);
  relate(1002, 2009, true);
  relate(1001, 2010, true);
  relate(2011, 1001, true);
  relate(1001, 2012, true);
  relate(2013, 1001, true);
  relate(1001, 2014, true);
  relate(2015, 1001, true);
  relate(1001, 2016, false);
  // The staff and the dormant account have a few of their own.
  relate(1003, 1002, true);
  relate(1003, 2001, true);
  relate(2010, 1003, false);
  relate(1004, 2004, true);

  using N = NoticeRecord;
  const auto at = [&](hours h) { return localTime(started_ - h); };
  notices_ = {
      N{12, "[긴급] 오늘 밤 서버 긴급 점검",
        "인증 서버 장애로 오늘 밤 11시부터 30분간 긴급 점검을 진행합니다.\n점검 중에는 접속이 끊어질 수 있습니다.",
        "critical", at(hours(1)), "운영팀", true},
      N{11, "[업데이트] 2.4.3 클라이언트 패치 안내",
        "이번 패치로 한국어 데이터와 서버 전용 패치가 바뀌었습니다. 런처가 자동으로 파일을 검사하고 "
        "필요한 파일을 받아 교체합니다. 검사 중에는 게임 시작 버튼이 잠시 비활성화됩니다. 직접 옮겨 넣은 "
        "패치 파일은 허용되지 않은 파일로 분류되어 _quarantine 폴더로 옮겨지며, 지워지지 않으니 필요하면 "
        "그곳에서 꺼낼 수 있습니다.\n\n바뀐 내용\n• 퀘스트 보상 아이템 수정\n• 전장 대기열 개선\n"
        "• 몇몇 지역의 몬스터 배치 조정\n• 애드온 Ashveil UI 1.4.0 배포\n\n문제가 계속되면 게임 폴더의 "
        "Logs 폴더에 있는 런처 로그를 첨부해 문의 게시판에 남겨 주세요.",
        "update", at(hours(6)), "개발팀", true},
      N{10, "[이벤트] 겨울맞이 경험치 2배 이벤트",
        "겨울을 맞아 일주일 동안 모든 사냥 경험치가 2배로 적용됩니다.\n많은 참여 바랍니다!", "event",
        at(day(1)), "운영팀", true},
      N{9, "[안내] 출석 체크 보상이 바뀌었습니다", "7일 연속 출석 시 추가 포인트가 지급됩니다.", "normal",
        at(day(2)), "운영팀"},
      N{8, "[점검] 정기 점검 안내",
        "안정적인 서비스를 위해 정기 점검을 진행합니다.\n점검 시간: 오전 6시 ~ 오전 10시\n점검 중에는 접속할 수 "
        "없습니다.",
        "maintenance", at(day(3)), "운영팀"},
      N{7, "[안내] 클래식 클라이언트 지원", "클래식 클라이언트로도 접속할 수 있습니다. 설정에서 게임 폴더를 "
        "바꾸면 런처가 종류를 알아봅니다.", "normal", at(day(5)), "개발팀"},
      N{6, "[이벤트] 전장 주말", "주말 동안 전장 명예 점수가 1.5배로 적용됩니다.", "event", at(day(8)), "운영팀"},
      N{5, "[안내] 계정 보호 수칙", "운영자는 절대로 비밀번호를 묻지 않습니다.", "normal", at(day(12)), "운영팀"},
      N{4, "[수정] 일부 던전 입장 오류 수정", "", "update", at(day(15)), "개발팀"},
      N{3, "[안내] 휴면 계정 정책", "1년 동안 접속하지 않은 계정은 휴면 상태가 됩니다.", "normal", at(day(20)),
        "운영팀"},
      N{2, "[이벤트] 신규 가입 환영 이벤트", "새로 가입한 계정에 포인트 500을 드립니다.", "event", at(day(25)),
        "운영팀"},
      N{1, "[안내] Ashveil 데모 서버에 오신 것을 환영합니다",
        "이 서버는 런처 시연용 데모 서버입니다.\n계정 demo / demo1234 로 로그인할 수 있습니다.", "normal",
        at(day(30)), "관리자", true},
  };
}

bool DemoWorld::validRealmState(const std::string& state) {
  return state == "online" || state == "maintenance" || state == "offline";
}

void DemoWorld::setRealmState(const std::string& state) {
  if (!validRealmState(state)) return;
  std::lock_guard lock(mu_);
  realmState_ = state;
}

std::string DemoWorld::realmState() const {
  std::lock_guard lock(mu_);
  return realmState_;
}

ApiReply DemoWorld::auth(const Json& body, const std::string& token) {
  const std::string* action = text(body, "action");
  if (!action) return refuse("잘못된 요청입니다.", 400);
  if (*action == "login") return login(body);
  if (*action == "logout") return logout(token);
  if (*action == "update_client_type") return updateClientType(token, body);
  return refuse("알 수 없는 요청입니다: " + *action, 400);
}

ApiReply DemoWorld::login(const Json& body) {
  const std::string* username = text(body, "username");
  const std::string* password = text(body, "password");
  if (!username || !password || username->empty() || password->empty()) {
    return refuse("아이디와 비밀번호를 입력해 주세요.");
  }
  const std::string* clientType = text(body, "client_type");
  const auto realm = integer(body, "realm_id");
  if (realm && *realm != RealmID) return refuse("존재하지 않는 렐름입니다.");

  std::lock_guard lock(mu_);
  Account* a = nullptr;
  for (Account& candidate : accounts_) {
    if (!candidate.passwordHash.empty() && lower(candidate.username) == lower(*username)) a = &candidate;
  }
  if (!a || !sameHash(a->passwordHash, sha256Hex(*password))) {
    return refuse("아이디 또는 비밀번호가 올바르지 않습니다.");
  }
  if (realmState_ != "online" && a->gmLevel == 0) {
    return refuse(realmState_ == "maintenance" ? "서버 점검 중입니다. 점검이 끝난 뒤 다시 로그인해 주세요."
                                               : "서버가 닫혀 있습니다. 잠시 후 다시 시도해 주세요.");
  }
  const std::string token = newToken();
  if (token.empty()) return refuse("일시적인 오류입니다. 잠시 후 다시 시도해 주세요.", 500);
  sessions_[token] = Session{a->id, clientType ? *clientType : "tbc"};

  Json reply = {{"success", true},       {"message", "로그인 성공"},   {"account_id", a->id},
                {"username", a->username}, {"gmlevel", a->gmLevel}, {"session_token", token}};
  return {200, reply};
}

ApiReply DemoWorld::logout(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return notSignedIn();
  Account* a = findAccount(it->second.accountId);
  sessions_.erase(it);
  // The next sign-in shows this one as the last.
  if (a) a->lastLogin = localTime(std::chrono::system_clock::now());
  return {200, Json{{"success", true}, {"message", "로그아웃되었습니다."}}};
}

ApiReply DemoWorld::updateClientType(const std::string& token, const Json& body) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return notSignedIn();
  const std::string* clientType = text(body, "client_type");
  if (!clientType || (*clientType != "tbc" && *clientType != "classic")) {
    return refuse("지원하지 않는 클라이언트입니다.");
  }
  it->second.clientType = *clientType;
  return {200, Json{{"success", true}, {"message", "클라이언트 정보가 변경되었습니다."}}};
}

ApiReply DemoWorld::accountInfo(const std::string& token) {
  std::lock_guard lock(mu_);
  Account* a = sessionAccount(token);
  if (!a) return notSignedIn();
  return {200, Json{{"success", true},
                    {"points", a->points},
                    {"unread_mail", a->unreadMail},
                    {"last_login", a->lastLogin},
                    {"account_status", a->status}}};
}

ApiReply DemoWorld::notifications(const std::string& token) {
  std::lock_guard lock(mu_);
  Account* a = sessionAccount(token);
  if (!a) return notSignedIn();
  Json items = Json::array();
  if (a->attendanceOpen) items.push_back({{"type", "attendance"}, {"count", 1}, {"label", "출석 체크"}});
  if (a->unreadMail > 0) items.push_back({{"type", "mail"}, {"count", a->unreadMail}, {"label", "읽지 않은 우편"}});
  if (const std::int64_t requests = pendingReceived(a->id); requests > 0) {
    items.push_back({{"type", "friend_request"}, {"count", requests}, {"label", "친구 요청"}});
  }
  items.push_back({{"type", "notice"}, {"count", 1}, {"label", "새 공지사항"}});
  std::int64_t total = 0;
  for (const Json& item : items) total += item["count"].get<std::int64_t>();
  std::int64_t latest = 0;
  for (const NoticeRecord& n : notices_) latest = std::max(latest, n.id);
  return {200, Json{{"success", true}, {"total", total}, {"latest_notice_id", latest}, {"items", items}}};
}

void DemoWorld::addCrowd(int count) {
  const std::int64_t seen = unixSeconds(started_ - std::chrono::hours(5));
  for (int i = 1; i <= count; ++i) {
    const std::int64_t id = 5000 + i;
    Account a;
    a.id = id;
    a.username = "crowd" + std::to_string(i);
    a.charName = "동료" + std::to_string(i);
    a.level = 60 + i % 11;
    a.cls = 1 + i % 11;
    a.online = i % 2 == 0;
    a.lastSeen = seen;
    accounts_.push_back(a);
    relations_.push_back({nextRelationId_++, 1001, id, true});
  }
}

ApiReply DemoWorld::friendsList(const std::string& token) {
  std::lock_guard lock(mu_);
  Account* a = sessionAccount(token);
  if (!a) return notSignedIn();
  Json friends = Json::array(), received = Json::array(), sent = Json::array();
  for (const Relation& r : relations_) {
    if (r.from != a->id && r.to != a->id) continue;
    if (r.accepted) {
      friends.push_back(friendEntry(r, a->id));
    } else if (r.to == a->id) {
      received.push_back(friendEntry(r, a->id));
    } else {
      sent.push_back(friendEntry(r, a->id));
    }
  }
  return {200, Json{{"success", true}, {"friends", friends}, {"received", received}, {"sent", sent}}};
}

ApiReply DemoWorld::friendsAdd(const std::string& token, const Json& body) {
  std::lock_guard lock(mu_);
  Account* a = sessionAccount(token);
  if (!a) return notSignedIn();
  const std::string* target = text(body, "target");
  if (!target || target->empty()) return refuse("친구로 추가할 이름을 입력해 주세요.");
  Account* other = findPlayer(*target);
  if (!other) return refuse("존재하지 않는 플레이어입니다: " + *target);
  if (other->id == a->id) return refuse("자기 자신에게는 친구 요청을 보낼 수 없습니다.");
  for (const Relation& r : relations_) {
    const bool between = (r.from == a->id && r.to == other->id) || (r.from == other->id && r.to == a->id);
    if (!between) continue;
    if (r.accepted) return refuse("이미 친구입니다.");
    if (r.from == a->id) return refuse("이미 친구 요청을 보냈습니다.");
    return refuse("상대방이 이미 친구 요청을 보냈습니다. 받은 요청을 확인해 주세요.");
  }
  relations_.push_back({nextRelationId_++, a->id, other->id, false});
  return {200, Json{{"success", true}, {"message", "친구 요청을 보냈습니다."}}};
}

ApiReply DemoWorld::friendsRespond(const std::string& token, const Json& body) {
  std::lock_guard lock(mu_);
  Account* a = sessionAccount(token);
  if (!a) return notSignedIn();
  const auto id = integer(body, "friend_id");
  auto acceptIt = body.is_object() ? body.find("accept") : body.end();
  if (!id || acceptIt == body.end() || !acceptIt->is_boolean()) return refuse("잘못된 요청입니다.", 400);
  auto it = std::find_if(relations_.begin(), relations_.end(),
                         [&](const Relation& r) { return r.id == *id && r.to == a->id && !r.accepted; });
  if (it == relations_.end()) return refuse("친구 요청을 찾을 수 없습니다.");
  if (acceptIt->get<bool>()) {
    it->accepted = true;
    return {200, Json{{"success", true}, {"message", "친구 요청을 수락했습니다."}}};
  }
  relations_.erase(it);
  return {200, Json{{"success", true}, {"message", "친구 요청을 거절했습니다."}}};
}

ApiReply DemoWorld::friendsRemove(const std::string& token, const Json& body) {
  std::lock_guard lock(mu_);
  Account* a = sessionAccount(token);
  if (!a) return notSignedIn();
  const auto id = integer(body, "friend_id");
  if (!id) return refuse("잘못된 요청입니다.", 400);
  // A friendship either side, or a request this account sent.
  auto it = std::find_if(relations_.begin(), relations_.end(), [&](const Relation& r) {
    return r.id == *id && (r.from == a->id || (r.to == a->id && r.accepted));
  });
  if (it == relations_.end()) return refuse("친구를 찾을 수 없습니다.");
  const bool wasFriend = it->accepted;
  relations_.erase(it);
  return {200, Json{{"success", true}, {"message", wasFriend ? "친구를 삭제했습니다." : "친구 요청을 취소했습니다."}}};
}

ApiReply DemoWorld::serverStatus() {
  using namespace std::chrono;
  std::lock_guard lock(mu_);
  const bool up = realmState_ == "online";
  std::int64_t online = 0;
  if (up) {
    online = 120;  // players the demo does not list
    for (const Account& a : accounts_) online += isOnline(a) ? 1 : 0;
  }
  // The realm "has been up" for a while before the demo started.
  const std::int64_t uptime =
      up ? 3 * 86400 + 4 * 3600 + duration_cast<seconds>(system_clock::now() - started_).count() : 0;
  const double capacity = static_cast<double>(online) * 100.0 / 2000.0;
  Json reply = {
      {"success", true},
      {"status", realmState_},
      {"online", up},
      {"maintenance", realmState_ == "maintenance"},
      {"online_players", online},
      {"realm_name", "Ashveil"},
      {"uptime", {{"seconds", uptime}, {"text", uptimeText(uptime)}}},
      {"peak", {{"all_time", 1287}}},
      {"capacity", {{"percent", capacity}}},
      {"performance", {{"avg_ping", 42}}},
      {"version", {{"core", "AshveilCore 2.4.3 (demo)"}}},
      {"rates", {{"exp", 3}}},
  };
  return {200, reply};
}

ApiReply DemoWorld::notices() {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (const NoticeRecord& n : notices_) {
    list.push_back({{"id", n.id},
                    {"title", n.title},
                    {"content", n.content},
                    {"notice_type", n.type},
                    {"created_at", n.createdAt},
                    {"author_name", n.author},
                    {"url", n.linked ? siteBase_ + "/ashveil/notice.php?id=" + std::to_string(n.id) : ""}});
  }
  return {200, Json{{"success", true}, {"notices", list}}};
}

std::string DemoWorld::noticePage(std::int64_t id) const {
  std::lock_guard lock(mu_);
  for (const NoticeRecord& n : notices_) {
    if (n.id != id) continue;
    std::string body = htmlEscape(n.content);
    std::string html;
    for (char c : body) html += c == '\n' ? std::string("<br>") : std::string(1, c);
    return "<!doctype html><html lang=\"ko\"><meta charset=\"utf-8\"><title>" + htmlEscape(n.title) +
           "</title><body><h1>" + htmlEscape(n.title) + "</h1><p>" + htmlEscape(n.createdAt) + " · " +
           htmlEscape(n.author) + "</p><p>" + html + "</p></body></html>";
  }
  return "";
}

DemoWorld::Account* DemoWorld::sessionAccount(const std::string& token) {
  if (token.empty()) return nullptr;
  auto it = sessions_.find(token);
  return it == sessions_.end() ? nullptr : findAccount(it->second.accountId);
}

DemoWorld::Account* DemoWorld::findAccount(std::int64_t id) {
  for (Account& a : accounts_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// By account name or character name, ignoring ASCII letter case.
DemoWorld::Account* DemoWorld::findPlayer(const std::string& name) {
  const std::string key = lower(name);
  for (Account& a : accounts_) {
    if (lower(a.username) == key || (!a.charName.empty() && lower(a.charName) == key)) return &a;
  }
  return nullptr;
}

bool DemoWorld::isOnline(const Account& a) const {
  if (a.online) return true;
  for (const auto& [token, s] : sessions_) {
    if (s.accountId == a.id) return true;
  }
  return false;
}

Json DemoWorld::friendEntry(const Relation& r, std::int64_t self) const {
  const std::int64_t otherId = r.from == self ? r.to : r.from;
  const Account* other = nullptr;
  for (const Account& a : accounts_) {
    if (a.id == otherId) other = &a;
  }
  if (!other) return Json{{"id", r.id}, {"account_id", otherId}};
  const bool online = isOnline(*other);
  std::int64_t lastSeen = other->lastSeen;
  if (online) lastSeen = unixSeconds(std::chrono::system_clock::now());
  return Json{{"id", r.id},          {"account_id", other->id}, {"username", other->username},
              {"char_name", other->charName}, {"level", other->level},   {"class", other->cls},
              {"online", online},    {"last_seen", lastSeen}};
}

std::int64_t DemoWorld::pendingReceived(std::int64_t self) const {
  std::int64_t n = 0;
  for (const Relation& r : relations_) n += (!r.accepted && r.to == self) ? 1 : 0;
  return n;
}

}  // namespace qv::devserver
