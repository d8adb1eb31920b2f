// The demo server answers the launcher's own API calls, and its demo game
// folders give the launcher's scan and repair exactly the work announced.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <unistd.h>
#include <string>

#include "api/api.hpp"
#include "config/constants.hpp"
#include "core/http.hpp"
#include "devserver/dev_server.hpp"
#include "devserver/sample_data.hpp"
#include "launcher/addons.hpp"
#include "launcher/detect.hpp"
#include "launcher/hash.hpp"
#include "launcher/repair.hpp"
#include "launcher/verify.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using devserver::DevServer;
using devserver::Options;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("qv-devserver-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

class DevServerTest : public ::testing::Test {
 protected:
  // Starts a server on a free port with the build's key unless told otherwise.
  std::unique_ptr<DevServer> startServer(Options o = {}) {
    o.port = 0;
    if (o.dataDir.empty()) o.dataDir = tmp_.path() / "data";
    if (o.apiKey.empty()) o.apiKey = config::APIKey;
    auto server = std::make_unique<DevServer>(o);
    Error err = server->start();
    EXPECT_FALSE(err) << err.message();
    return err ? nullptr : std::move(server);
  }
  static api::Endpoint endpointOf(const DevServer& s) {
    return api::Endpoint{s.domain(), std::chrono::milliseconds(5000)};
  }

  TempDir tmp_;
};

TEST_F(DevServerTest, SessionCallsFollowTheSignedInAccount) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);

  auto refused = api::Login(ep, "demo", "wrong-password", "tbc");
  ASSERT_FALSE(refused.err) << refused.err.message();
  EXPECT_FALSE(refused.value.Success);
  EXPECT_FALSE(refused.value.Message.empty());
  EXPECT_TRUE(refused.value.SessionToken.empty());

  // The account name is matched ignoring letter case, spelled as the server keeps it.
  auto login = api::Login(ep, "DEMO", "demo1234", "");
  ASSERT_FALSE(login.err) << login.err.message();
  ASSERT_TRUE(login.value.Success) << login.value.Message;
  EXPECT_EQ(login.value.Username, "demo");
  EXPECT_EQ(login.value.AccountID, 1001);
  const std::string token = login.value.SessionToken;
  EXPECT_EQ(token.size(), 64u);

  auto info = api::GetAccountInfo(ep, token);
  ASSERT_FALSE(info.err);
  EXPECT_TRUE(info.value.Success);
  EXPECT_EQ(info.value.AccountStatus, "active");
  EXPECT_GT(info.value.Points, 0);

  // The demo account has not checked in today; the admin account has.
  auto notes = api::GetNotifications(ep, token);
  ASSERT_FALSE(notes.err);
  EXPECT_TRUE(notes.value.Success);
  EXPECT_FALSE(notes.value.AttendedToday);
  auto admin = api::Login(ep, "admin", "admin1234", "classic");
  ASSERT_TRUE(admin.value.Success);
  EXPECT_GE(admin.value.GMLevel, 3);
  EXPECT_TRUE(api::GetNotifications(ep, admin.value.SessionToken).value.AttendedToday);

  EXPECT_FALSE(api::UpdateClientType(ep, token, "classic"));

  EXPECT_FALSE(api::Logout(ep, token));
  // The token is dead after sign-out; the other session lives on.
  EXPECT_FALSE(api::GetAccountInfo(ep, token).value.Success);
  Error afterLogout = api::UpdateClientType(ep, token, "tbc");
  EXPECT_TRUE(afterLogout);
  EXPECT_TRUE(api::GetAccountInfo(ep, admin.value.SessionToken).value.Success);
}

TEST_F(DevServerTest, FriendActionsChangeTheLists) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);
  const std::string token = api::Login(ep, "demo", "demo1234", "tbc").value.SessionToken;
  ASSERT_FALSE(token.empty());

  auto before = api::GetFriends(ep, token);
  ASSERT_FALSE(before.err);
  ASSERT_TRUE(before.value.Success);
  ASSERT_TRUE(before.value.Friends && before.value.Received && before.value.Sent);
  ASSERT_FALSE(before.value.Received->empty());
  const std::size_t friends = before.value.Friends->size();
  const std::size_t sent = before.value.Sent->size();

  struct Refusal {
    const char* target;
    const char* why;
  };
  const Refusal refusals[] = {
      {"", "empty target"},
      {"nobody-by-this-name", "unknown player"},
      {"demo", "oneself"},
      {"서리바람", "already a friend"},
      {"flamehand", "request already sent"},
      {"shadowblade", "the other side already asked"},
  };
  for (const Refusal& r : refusals) {
    auto res = api::AddFriend(ep, token, r.target);
    EXPECT_FALSE(res.err) << r.why;
    EXPECT_FALSE(res.value.Success) << r.why;
    EXPECT_FALSE(res.value.Message.empty()) << r.why;
  }

  // By character name; the request shows up as sent.
  auto added = api::AddFriend(ep, token, "달빛잎새");
  ASSERT_TRUE(added.value.Success) << added.value.Message;
  EXPECT_EQ(api::GetFriends(ep, token).value.Sent->size(), sent + 1);

  // Accepting a received request makes a friend of it, once.
  const std::int64_t requestId = before.value.Received->front().ID;
  EXPECT_TRUE(api::RespondFriend(ep, token, requestId, true).value.Success);
  EXPECT_FALSE(api::RespondFriend(ep, token, requestId, true).value.Success);
  auto after = api::GetFriends(ep, token);
  EXPECT_EQ(after.value.Friends->size(), friends + 1);
  EXPECT_EQ(after.value.Received->size(), before.value.Received->size() - 1);

  EXPECT_TRUE(api::RemoveFriend(ep, token, requestId).value.Success);
  EXPECT_FALSE(api::RemoveFriend(ep, token, requestId).value.Success);
  EXPECT_EQ(api::GetFriends(ep, token).value.Friends->size(), friends);

  // Without a session nothing is listed or changed.
  auto anonymous = api::GetFriends(ep, "");
  EXPECT_FALSE(anonymous.err);
  EXPECT_FALSE(anonymous.value.Success);
  EXPECT_FALSE(api::AddFriend(ep, "not-a-token", "moonleaf").value.Success);
}

TEST_F(DevServerTest, PublicInformationCalls) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);

  auto status = api::GetServerStatus(ep);
  ASSERT_FALSE(status.err);
  EXPECT_EQ(status.value.Status, "online");
  EXPECT_TRUE(status.value.Online);
  EXPECT_GT(status.value.OnlinePlayers, 0);
  EXPECT_FALSE(status.value.UptimeText.empty());
  EXPECT_GT(status.value.CapacityPct, 0.0);

  auto notices = api::GetNotices(ep);
  ASSERT_FALSE(notices.err);
  ASSERT_TRUE(notices.value.has_value());
  ASSERT_EQ(notices.value->size(), 3u);
  int critical = 0;
  for (const api::Notice& n : *notices.value) {
    critical += n.NoticeType == "critical";
    // The link opens a page the demo server serves.
    auto page = http::fetchText({.url = n.URL, .timeout = std::chrono::milliseconds(5000)});
    ASSERT_FALSE(page.err) << n.URL;
    EXPECT_EQ(page.value.status, 200) << n.URL;
    EXPECT_NE(page.value.body.find(n.Title), std::string::npos);
  }
  EXPECT_EQ(critical, 1);

  // No update unless one is offered.
  auto update = api::CheckLauncherUpdate(ep, config::LauncherVersion);
  ASSERT_FALSE(update.err);
  EXPECT_FALSE(update.value.HasUpdate);
}

TEST_F(DevServerTest, WrongKeyIsRefused) {
  Options o;
  o.apiKey = "SOME_OTHER_KEY_V1";
  auto server = startServer(o);
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);

  auto login = api::Login(ep, "demo", "demo1234", "tbc");
  ASSERT_FALSE(login.err);
  EXPECT_FALSE(login.value.Success);
  EXPECT_FALSE(login.value.Message.empty());
  auto manifest = api::GetManifest(ep, "tbc");
  EXPECT_EQ(manifest.err.message(), "서버 오류: 파일 목록을 가져올 수 없습니다");
  auto addons = api::GetAddonManifest(ep, "classic");
  EXPECT_EQ(addons.err.message(), "서버 오류: 애드온 목록을 가져올 수 없습니다");
}

TEST_F(DevServerTest, UnknownClientTypeHasNoManifest) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);
  EXPECT_EQ(api::GetManifest(ep, "TBC").err.message(), "서버 오류: 파일 목록을 가져올 수 없습니다");
  auto patterns = api::GetExcludePatterns(ep, "retail");
  EXPECT_FALSE(patterns.err);
  EXPECT_TRUE(patterns.value.empty());
}

// The whole demo road per client type: the folder is recognised, the scan
// finds exactly the missing and the changed file, a repair from the served
// files leaves nothing to find, and the addons arrive.
TEST_F(DevServerTest, DemoGameFoldersRepairFromTheServedFiles) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);
  const launcher::HttpClient client{std::chrono::milliseconds(10000)};

  for (const char* type : {"tbc", "classic"}) {
    SCOPED_TRACE(type);
    const devserver::ClientSet& set = server->data().clients.at(type);
    const std::string dir = set.clientDir.string();
    EXPECT_EQ(launcher::DetectClientType(dir), type);
    EXPECT_TRUE(launcher::ValidateGamePath(dir).IsValid);

    auto manifest = api::GetManifest(ep, type);
    ASSERT_FALSE(manifest.err) << manifest.err.message();
    auto patterns = api::GetExcludePatterns(ep, type);
    ASSERT_FALSE(patterns.err);
    ASSERT_FALSE(patterns.value.empty());

    auto problems = launcher::FindProblems(dir, manifest.value, patterns.value, type);
    ASSERT_FALSE(problems.err);
    std::set<std::pair<std::string, launcher::FileStatus>> found;
    for (const auto& p : problems.value) found.insert({p.ServerEntry.FilePath, p.Status});
    const std::set<std::pair<std::string, launcher::FileStatus>> expected = {
        {set.missingFile, launcher::StatusMissing}, {set.changedFile, launcher::StatusCorrupted}};
    EXPECT_EQ(found, expected);

    ASSERT_FALSE(launcher::repairFiles({}, client, dir, problems.value, {}));
    auto again = launcher::FindProblems(dir, manifest.value, patterns.value, type);
    EXPECT_TRUE(again.value.empty());

    auto addons = api::GetAddonManifest(ep, type);
    ASSERT_FALSE(addons.err) << addons.err.message();
    ASSERT_FALSE(addons.value.empty());
    ASSERT_FALSE(launcher::syncAddons({}, client, dir, addons.value, {}));
    for (const api::FileEntry& e : addons.value) {
      auto digest = launcher::HashFile(launcher::localPathFor(dir, e.FilePath));
      ASSERT_FALSE(digest.err) << e.FilePath;
      EXPECT_EQ(digest.value, e.FileHash) << e.FilePath;
    }
    // Installed addons are not strangers to the scan.
    EXPECT_TRUE(launcher::FindProblems(dir, manifest.value, patterns.value, type).value.empty());
  }
}

TEST_F(DevServerTest, EveryStartResetsTheDemoFolders) {
  const fs::path data = tmp_.path() / "data";
  {
    auto server = startServer();
    ASSERT_TRUE(server);
    const auto& set = server->data().clients.at("tbc");
    std::ofstream(set.clientDir / set.missingFile) << "put back by hand";
  }
  auto server = startServer();
  ASSERT_TRUE(server);
  const auto& set = server->data().clients.at("tbc");
  EXPECT_FALSE(fs::exists(set.clientDir / set.missingFile));
}

TEST_F(DevServerTest, ForeignDataFolderIsLeftAlone) {
  const fs::path foreign = tmp_.path() / "mine";
  fs::create_directories(foreign / "client-tbc");
  std::ofstream(foreign / "client-tbc" / "keep.txt") << "precious";
  Options o;
  o.port = 0;
  o.dataDir = foreign;
  o.apiKey = config::APIKey;
  DevServer server(o);
  EXPECT_TRUE(server.start());
  EXPECT_TRUE(fs::exists(foreign / "client-tbc" / "keep.txt"));
}

TEST_F(DevServerTest, OfferedUpdateDownloadsWithItsHashOnce) {
  const fs::path source = tmp_.path() / "new-launcher";
  std::ofstream(source, std::ios::binary) << std::string(300000, 'q') << "end";
  Options o;
  o.offerUpdate = "9.0.0";
  o.updateFile = source;
  auto server = startServer(o);
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);

  // A launcher already at (or past) the offered version is not asked to update.
  EXPECT_FALSE(api::CheckLauncherUpdate(ep, "9.0.0").value.HasUpdate);
  EXPECT_FALSE(api::CheckLauncherUpdate(ep, "10.0").value.HasUpdate);

  auto offer = api::CheckLauncherUpdate(ep, config::LauncherVersion);
  ASSERT_FALSE(offer.err);
  ASSERT_TRUE(offer.value.HasUpdate);
  EXPECT_EQ(offer.value.Version, "9.0.0");
  EXPECT_EQ(offer.value.FileSize, static_cast<std::int64_t>(fs::file_size(source)));

  auto download = http::fetchText({.url = offer.value.DownloadURL, .timeout = std::chrono::milliseconds(5000)});
  ASSERT_FALSE(download.err) << download.err.message();
  EXPECT_EQ(download.value.status, 200);
  EXPECT_EQ(devserver::sha256Hex(download.value.body), offer.value.FileHash);

  // Installed once, the update is not offered again (the copy would ask forever).
  EXPECT_FALSE(api::CheckLauncherUpdate(ep, config::LauncherVersion).value.HasUpdate);
}

TEST(DevServerVersions, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"3.5.11", "3.5.10", true}, {"3.5.10", "3.5.10", false}, {"3.5.9", "3.5.10", false},
      {"3.6", "3.5.10", true},    {"3.5", "3.5.0", false},     {"4.0.0", "", true},
      {"", "3.5.10", false},
  };
  for (const Case& c : cases) EXPECT_EQ(devserver::versionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(DevServerPaths, EscapesForUrls) {
  EXPECT_EQ(devserver::escapePath("/files/classic/Proxy/Launcher/Arctium WoW Launcher.exe"),
            "/files/classic/Proxy/Launcher/Arctium%20WoW%20Launcher.exe");
  EXPECT_EQ(devserver::escapePath("/a+b&c/가"), "/a%2Bb%26c/%EA%B0%80");
}

}  // namespace
