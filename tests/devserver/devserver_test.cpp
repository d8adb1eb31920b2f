// The demo server answers the launcher's own API calls, and its demo game
// folders give the launcher's scan and repair exactly the work announced.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <unistd.h>
#include <string>

#include "api/api.hpp"
#include "config/constants.hpp"
#include "core/http.hpp"
#include "devserver/dev_server.hpp"
#include "devserver/sample_data.hpp"
#include "devserver/world.hpp"
#include "sign/signing.hpp"
#include "launcher/addons.hpp"
#include "launcher/detect.hpp"
#include "launcher/hash.hpp"
#include "launcher/local_path.hpp"
#include "launcher/repair.hpp"
#include "launcher/updater.hpp"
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
  // A request to the control path, as a program on this machine sends it.
  static Result<http::TextResponse> control(const DevServer& s, const std::string& query,
                                            std::vector<http::Header> headers = {}, const std::string& path = "/_control") {
    http::Request r;
    r.method = query.empty() ? "GET" : "POST";
    r.url = "http://" + s.domain() + path + (query.empty() ? "" : "?" + query);
    if (!query.empty()) r.body = "";
    r.headers = std::move(headers);
    r.timeout = std::chrono::milliseconds(5000);
    return http::fetchText(r);
  }
  static void turn(const DevServer& s, const std::string& query) {
    auto res = control(s, query);
    ASSERT_FALSE(res.err) << res.err.message();
    ASSERT_EQ(res.value.status, 200) << query << ": " << res.value.body;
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

  // More than the page shows (ten), one pinned, one long enough to be cut
  // in the preview, and only some with a page to open.
  auto notices = api::GetNotices(ep);
  ASSERT_FALSE(notices.err);
  ASSERT_TRUE(notices.value.has_value());
  EXPECT_GT(notices.value->size(), 10u);
  int critical = 0, linked = 0, long_ = 0;
  for (const api::Notice& n : *notices.value) {
    critical += n.NoticeType == "critical";
    long_ += n.Content.size() > 120 * 3;
    if (n.URL.empty()) continue;
    ++linked;
    // The link opens a page the demo server serves.
    auto page = http::fetchText({.url = n.URL, .timeout = std::chrono::milliseconds(5000)});
    ASSERT_FALSE(page.err) << n.URL;
    EXPECT_EQ(page.value.status, 200) << n.URL;
    EXPECT_NE(page.value.body.find(n.Title), std::string::npos);
  }
  EXPECT_EQ(critical, 1);
  EXPECT_GE(long_, 1);
  EXPECT_GE(linked, 1);
  EXPECT_LT(linked, static_cast<int>(notices.value->size()));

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
// finds exactly the missing, changed and foreign files announced, a repair
// from the served files quarantines the foreign ones and leaves nothing to
// find, and the addons arrive.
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
    std::set<std::string> foreignFound;
    for (const auto& p : problems.value) {
      if (p.Status == launcher::StatusUnauthorized) {
        foreignFound.insert(fs::relative(p.LocalPath, dir).generic_string());
      }
    }
    std::set<std::pair<std::string, launcher::FileStatus>> expected;
    for (const auto& f : set.missingFiles) expected.insert({f, launcher::StatusMissing});
    for (const auto& f : set.changedFiles) expected.insert({f, launcher::StatusCorrupted});
    expected.insert({"", launcher::StatusUnauthorized});
    EXPECT_EQ(found, expected);
    EXPECT_GE(set.missingFiles.size(), 2u);
    EXPECT_GE(set.changedFiles.size(), 2u);
    ASSERT_GE(set.foreignFiles.size(), 1u);
    EXPECT_EQ(foreignFound, std::set<std::string>(set.foreignFiles.begin(), set.foreignFiles.end()));

    ASSERT_FALSE(launcher::repairFiles({}, client, dir, problems.value, {}));
    auto again = launcher::FindProblems(dir, manifest.value, patterns.value, type);
    EXPECT_TRUE(again.value.empty());
    for (const std::string& f : set.foreignFiles) {
      EXPECT_FALSE(fs::exists(set.clientDir / f)) << f;
      bool quarantined = false;
      for (const auto& q : fs::directory_iterator(set.clientDir / "_quarantine")) {
        quarantined = quarantined || fs::exists(q.path() / f);
      }
      EXPECT_TRUE(quarantined) << f;
    }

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

// --large-file: one more tbc file, listed, missing from the demo folder and
// served with the hash it is listed with; without it the lists stay as they were.
TEST_F(DevServerTest, LargeFileIsListedMissingAndRepairs) {
  const launcher::HttpClient client{std::chrono::milliseconds(10000)};
  for (std::size_t mib : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(mib);
    TempDir dir;
    Options o;
    o.dataDir = dir.path() / "data";
    o.largeFileMiB = mib;
    auto server = startServer(o);
    ASSERT_TRUE(server);
    const devserver::ClientSet& set = server->data().clients.at("tbc");
    auto manifest = api::GetManifest(endpointOf(*server), "tbc");
    ASSERT_FALSE(manifest.err) << manifest.err.message();
    const auto listed = std::find_if(manifest.value.begin(), manifest.value.end(),
                                     [](const api::FileEntry& e) { return e.FilePath == devserver::LargeFilePath; });
    const bool missing = std::count(set.missingFiles.begin(), set.missingFiles.end(), devserver::LargeFilePath) == 1;
    if (mib == 0) {
      EXPECT_EQ(listed, manifest.value.end());
      EXPECT_FALSE(missing);
      continue;
    }
    ASSERT_NE(listed, manifest.value.end());
    EXPECT_EQ(listed->FileSize, static_cast<std::int64_t>(mib << 20));
    EXPECT_TRUE(missing);
    const fs::path local = set.clientDir / devserver::LargeFilePath;
    EXPECT_FALSE(fs::exists(local));

    auto problems = launcher::FindProblems(set.clientDir.string(), manifest.value, {}, "tbc");
    ASSERT_FALSE(problems.err);
    std::vector<launcher::FileProblem> large;
    for (const auto& p : problems.value) {
      if (p.ServerEntry.FilePath == devserver::LargeFilePath) large.push_back(p);
    }
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large.front().Status, launcher::StatusMissing);
    // The download checks the listed hash against what arrived.
    ASSERT_FALSE(launcher::repairFiles({}, client, set.clientDir, large, {}));
    EXPECT_EQ(fs::file_size(local), mib << 20);
    std::ifstream in(local, std::ios::binary);
    std::string head(28, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, "ASHVEIL-DEMO Data/large.MPQ\n");
  }
}

// Downloads answer as a static web server does, so one broken off can be
// taken up where it ended: a Range with a matching If-Range gets the rest of
// the file, the same bytes as the whole file has there; a tag of another copy
// gets the whole file; the tag outlives a restart on the same data; and the
// switches act on the rest as on the whole.
TEST_F(DevServerTest, DownloadsAnswerRangesAsAWebServer) {
  Options o;
  o.largeFileMiB = 1;
  auto server = startServer(o);
  ASSERT_TRUE(server);
  const auto& files = server->data().clients.at("tbc").files;
  const auto large = std::find_if(files.begin(), files.end(), [](const devserver::ServedFile& f) {
    return f.filePath == devserver::LargeFilePath;
  });
  ASSERT_NE(large, files.end());
  const devserver::ServedFile file = *large;
  std::ifstream in(file.disk, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t size = whole.size();
  ASSERT_EQ(size, std::size_t{1} << 20);

  struct Got {
    int status = 0;
    httplib::Headers headers;
    std::string body;
    bool complete = false;  // the reply ended as its head promised
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };
  const auto get = [&](const DevServer& s, const std::string& urlPath, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", s.port());
    client.set_read_timeout(10, 0);
    Got got;
    auto r = client.Get(
        devserver::escapePath(urlPath), headers,
        [&](const httplib::Response& res) {
          got.status = res.status;
          got.headers = res.headers;
          return true;
        },
        [&](const char* data, std::size_t n) {
          got.body.append(data, n);
          return true;
        });
    got.complete = static_cast<bool>(r);
    return got;
  };

  const Got plain = get(*server, file.urlPath, {});
  ASSERT_EQ(plain.status, 200);
  EXPECT_TRUE(plain.body == whole);
  EXPECT_EQ(plain.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(plain.header("Content-Range"), "");
  const std::string etag = plain.header("ETag");
  const std::string lastModified = plain.header("Last-Modified");
  ASSERT_EQ(etag.front(), '"') << "a strong tag: " << etag;
  ASSERT_FALSE(lastModified.empty());

  const std::size_t at = size / 3 + 7;
  const std::string range = "bytes=" + std::to_string(at) + "-";
  const std::string rest = "bytes " + std::to_string(at) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  const struct {
    const char* name;
    std::string control;  // switches turned for this case
    httplib::Headers headers;
    int status;
    std::size_t first = 0;
    std::size_t length = 0;
    std::string contentRange;
    bool complete = true;
  } cases[] = {
      {"If-Range the tag", "", {{"Range", range}, {"If-Range", etag}}, 206, at, size - at, rest},
      {"If-Range the date", "", {{"Range", range}, {"If-Range", lastModified}}, 206, at, size - at, rest},
      {"no If-Range", "", {{"Range", range}}, 206, at, size - at, rest},
      {"If-Range of another copy", "", {{"Range", range}, {"If-Range", "\"5-0000\""}}, 200, 0, size, ""},
      {"If-Range a weak tag", "", {{"Range", range}, {"If-Range", "W/" + etag}}, 200, 0, size, ""},
      {"the last byte", "", {{"Range", "bytes=" + std::to_string(size - 1) + "-"}}, 206, size - 1, 1,
       "bytes " + std::to_string(size - 1) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)},
      {"past the end", "", {{"Range", "bytes=" + std::to_string(size) + "-"}, {"If-Range", etag}}, 416, 0, 0,
       "bytes */" + std::to_string(size)},
      {"drop: half of this reply", "drop=on", {{"Range", range}, {"If-Range", etag}}, 206, at, (size - at) / 2, rest,
       false},
      {"rate", "rate=256", {{"Range", "bytes=" + std::to_string(size - 40000) + "-"}, {"If-Range", etag}}, 206,
       size - 40000, 40000, "bytes " + std::to_string(size - 40000) + "-" + std::to_string(size - 1) + "/" +
       std::to_string(size)},
      {"slow", "slow=100", {{"Range", range}, {"If-Range", etag}}, 206, at, size - at, rest},
      {"error500", "error500=on", {{"Range", range}, {"If-Range", etag}}, 500, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.control.empty()) turn(*server, c.control);
    const Got got = get(*server, file.urlPath, c.headers);
    turn(*server, "reset");
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.header("Content-Range"), c.contentRange);
    EXPECT_EQ(got.complete, c.complete);
    if (c.status == 416 || c.status == 500) continue;
    EXPECT_EQ(got.header("Content-Length"), std::to_string(size - c.first));
    EXPECT_EQ(got.header("ETag"), etag);
    EXPECT_EQ(got.body.size(), c.length);
    EXPECT_TRUE(got.body == whole.substr(c.first, c.length)) << "the bytes differ from the file's at those offsets";
  }

  // A wrong file is wrong in the rest as well, as the whole would be there:
  // the first part from before the switch and the rest do not hash right.
  turn(*server, "wrong-hash=on");
  const Got wrongWhole = get(*server, file.urlPath, {});
  const Got wrongRest = get(*server, file.urlPath, {{"Range", range}, {"If-Range", etag}});
  turn(*server, "reset");
  EXPECT_EQ(wrongRest.status, 206);
  EXPECT_TRUE(wrongRest.body == wrongWhole.body.substr(at));
  EXPECT_NE(devserver::sha256Hex(whole.substr(0, at) + wrongRest.body), file.sha256);

  // Files of other content have other tags.
  EXPECT_NE(get(*server, files.front().urlPath, {}).header("ETag"), etag);

  // Started again on the same data (every file written anew), the server
  // gives the same tag, and takes up a download begun before.
  server.reset();
  server = startServer(o);
  ASSERT_TRUE(server);
  EXPECT_EQ(get(*server, file.urlPath, {}).header("ETag"), etag);
  const Got resumed = get(*server, file.urlPath, {{"Range", range}, {"If-Range", etag}});
  EXPECT_EQ(resumed.status, 206);
  EXPECT_TRUE(resumed.body == whole.substr(at));
}

// A files base names another web server in both manifests: each URL is that
// server's, and its path below /files/ is where the file lies below the data
// folder's server/, which that server is told to serve.
TEST_F(DevServerTest, FilesBaseNamesAnotherServer) {
  TempDir dir;
  Options o;
  o.dataDir = dir.path() / "data";
  o.filesBase = "http://127.0.0.1:1";
  auto server = startServer(o);
  ASSERT_TRUE(server);
  auto files = api::GetManifest(endpointOf(*server), "tbc");
  auto addons = api::GetAddonManifest(endpointOf(*server), "tbc");
  ASSERT_FALSE(files.err) << files.err.message();
  ASSERT_FALSE(addons.err) << addons.err.message();
  std::vector<api::FileEntry> all = files.value;
  all.insert(all.end(), addons.value.begin(), addons.value.end());
  ASSERT_FALSE(addons.value.empty());
  const std::string prefix = o.filesBase + "/files/";
  for (const api::FileEntry& e : all) {
    SCOPED_TRACE(e.FilePath);
    ASSERT_EQ(e.DownloadURL.rfind(prefix, 0), 0u) << e.DownloadURL;
    if (e.DownloadURL.find('%') != std::string::npos) continue;  // escaped names: the path is not the file's
    const fs::path local = o.dataDir / "server" / e.DownloadURL.substr(prefix.size());
    ASSERT_TRUE(fs::is_regular_file(local)) << local;
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(local)), e.FileSize);
  }
}

TEST_F(DevServerTest, EveryStartResetsTheDemoFolders) {
  const fs::path data = tmp_.path() / "data";
  {
    auto server = startServer();
    ASSERT_TRUE(server);
    const auto& set = server->data().clients.at("tbc");
    std::ofstream(set.clientDir / set.missingFiles.front()) << "put back by hand";
  }
  auto server = startServer();
  ASSERT_TRUE(server);
  const auto& set = server->data().clients.at("tbc");
  EXPECT_FALSE(fs::exists(set.clientDir / set.missingFiles.front()));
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

// With a signing key the offered update comes with its signature, naming the
// offered version, which the launcher's own update steps accept with the
// matching public key and refuse with any other.
TEST_F(DevServerTest, OfferedUpdateSignedWithTheGivenKey) {
  const fs::path source = tmp_.path() / "new-launcher";
  std::ofstream(source, std::ios::binary) << std::string(200000, 'k') << "signed";
  const auto pair = signing::generateKeyPair();
  const auto other = signing::generateKeyPair();
  ASSERT_TRUE(pair.ok() && other.ok());
  std::ofstream(tmp_.path() / "key.pem") << pair.value.privatePem;
  Options o;
  o.offerUpdate = "9.0.0";
  o.updateFile = source;
  o.updateSignKey = tmp_.path() / "key.pem";
  auto server = startServer(o);
  ASSERT_TRUE(server);
  auto offer = api::CheckLauncherUpdate(endpointOf(*server), config::LauncherVersion);
  ASSERT_TRUE(offer.ok() && offer.value.HasUpdate);

  const fs::path installed = tmp_.path() / "game";
  fs::create_directories(installed);
  std::ofstream(installed / "Quorvane.exe") << "old";
  int started = 0;
  launcher::SelfUpdateSteps steps;
  steps.exePath = [&]() -> Result<fs::path> { return {installed / "Quorvane.exe", {}}; };
  steps.processId = [] { return 4242L; };
  steps.writeScript = [](const platform::UpdateScript&) { return Error(); };
  steps.startScript = [&](const platform::UpdateScript&) {
    ++started;
    return Error();
  };
  steps.offeredVersion = offer.value.Version;
  steps.publicKey = other.value.publicKeyBase64;
  const Error refused = launcher::prepareSelfUpdate(offer.value.DownloadURL, offer.value.FileHash, {}, steps);
  EXPECT_EQ(refused.message(), "업데이트 서명 검증 실패: 서명 불일치");
  EXPECT_FALSE(fs::exists(installed / launcher::StagedExeName));
  steps.publicKey = pair.value.publicKeyBase64;
  EXPECT_FALSE(launcher::prepareSelfUpdate(offer.value.DownloadURL, offer.value.FileHash, {}, steps));
  EXPECT_EQ(started, 1);
}

// Every kind of account the account card tells apart signs in with its own
// password and comes back with its staff level and state.
TEST_F(DevServerTest, DemoAccountsOfEveryKind) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);
  struct Want {
    const char* username;
    std::int64_t gmLevel;
    const char* accountStatus;
  };
  const Want wants[] = {{"demo", 0, "active"}, {"gm", 1, "active"}, {"admin", 3, "active"}, {"dormant", 0, "inactive"}};
  ASSERT_EQ(devserver::demoLogins().size(), std::size(wants));
  for (const Want& w : wants) {
    SCOPED_TRACE(w.username);
    const auto& logins = devserver::demoLogins();
    auto it = std::find_if(logins.begin(), logins.end(),
                           [&](const devserver::DemoLogin& l) { return std::string(l.username) == w.username; });
    ASSERT_NE(it, logins.end());
    // Another account's password does not open it.
    EXPECT_FALSE(api::Login(ep, w.username, std::string(w.username) == "demo" ? "gm1234" : "demo1234", "tbc")
                     .value.Success);
    auto login = api::Login(ep, w.username, it->password, "tbc");
    ASSERT_TRUE(login.value.Success) << login.value.Message;
    EXPECT_EQ(login.value.GMLevel, w.gmLevel);
    auto info = api::GetAccountInfo(ep, login.value.SessionToken);
    ASSERT_TRUE(info.value.Success);
    EXPECT_EQ(info.value.AccountStatus, w.accountStatus);
    auto friends = api::GetFriends(ep, login.value.SessionToken);
    ASSERT_TRUE(friends.value.Success && friends.value.Friends);
    EXPECT_FALSE(friends.value.Friends->empty());
  }
}

// demo's friends: every class the page names, online and offline, some
// without a character; requests both ways.
TEST_F(DevServerTest, DemoFriendsCoverWhatThePageShows) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);
  const std::string token = api::Login(ep, "demo", "demo1234", "tbc").value.SessionToken;
  auto list = api::GetFriends(ep, token);
  ASSERT_TRUE(list.value.Success && list.value.Friends && list.value.Received && list.value.Sent);
  std::set<std::int64_t> classes;
  int online = 0, offline = 0, noCharacter = 0;
  for (const api::FriendEntry& f : *list.value.Friends) {
    classes.insert(f.Class);
    (f.Online ? online : offline) += 1;
    noCharacter += f.CharName.empty();
  }
  for (std::int64_t c : {1, 2, 3, 4, 5, 7, 8, 9, 11}) EXPECT_TRUE(classes.count(c)) << "class " << c;
  EXPECT_GE(online, 1);
  EXPECT_GE(offline, 1);
  EXPECT_GE(noCharacter, 1);
  EXPECT_FALSE(list.value.Received->empty());
  EXPECT_FALSE(list.value.Sent->empty());
}

TEST(DevServerControl, SwitchesAreTakenAllOrNone) {
  using devserver::ControlState;
  ControlState initial;
  initial.rateKiB = 256;
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    bool ok;
    std::string want;  // the state afterwards, from a state with drop on
  };
  const std::string startState =
      R"({"drop":true,"error500":false,"html":false,"rate":256,"slow":0,"status":"online","wrong-hash":false})";
  const Case cases[] = {
      {{{"status", "maintenance"}, {"slow", "1500"}},
       true,
       R"({"drop":true,"error500":false,"html":false,"rate":256,"slow":1500,"status":"maintenance","wrong-hash":false})"},
      {{{"status", "offline"}, {"drop", "off"}, {"wrong-hash", "on"}, {"html", "on"}, {"error500", "on"}, {"rate", "0"}},
       true,
       R"({"drop":false,"error500":true,"html":true,"rate":0,"slow":0,"status":"offline","wrong-hash":true})"},
      {{{"html", "on"}, {"reset", ""}},
       true,
       R"({"drop":false,"error500":false,"html":false,"rate":256,"slow":0,"status":"online","wrong-hash":false})"},
      {{{"reset", ""}, {"status", "maintenance"}},
       true,
       R"({"drop":false,"error500":false,"html":false,"rate":256,"slow":0,"status":"maintenance","wrong-hash":false})"},
      // A refused setting leaves the earlier ones of the same request undone.
      {{{"status", "maintenance"}, {"drop", "maybe"}}, false, startState},
      {{{"bogus", "on"}}, false, startState},
      {{{"status", "down"}}, false, startState},
      {{{"status", "Online"}}, false, startState},
      {{{"slow", "-1"}}, false, startState},
      {{{"slow", "1e3"}}, false, startState},
      {{{"slow", "600001"}}, false, startState},
      {{{"rate", "99999999999"}}, false, startState},
      {{{"html", ""}}, false, startState},
      {{{"reset", "1"}}, false, startState},
  };
  for (const Case& c : cases) {
    ControlState state = initial;
    state.drop = true;
    Error err = devserver::applyControl(state, c.settings, initial);
    std::string what;
    for (const auto& [k, v] : c.settings) what += k + "=" + v + " ";
    EXPECT_EQ(!err, c.ok) << what;
    if (err) {
      EXPECT_FALSE(err.message().empty());
    }
    EXPECT_EQ(devserver::describeControl(state), c.want) << what;
  }
}

// The realm's state, switched while the server runs, is what the status call
// reports; players cannot sign in unless it is online, staff can.
TEST_F(DevServerTest, RealmStateSwitchesWhileRunning) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);
  struct Case {
    const char* state;
    bool online;
    bool maintenance;
    bool playerSignsIn;
  };
  const Case cases[] = {
      {"maintenance", false, true, false},
      {"offline", false, false, false},
      {"online", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    turn(*server, std::string("status=") + c.state);
    EXPECT_EQ(server->control().status, c.state);
    auto status = api::GetServerStatus(ep);
    ASSERT_FALSE(status.err);
    EXPECT_EQ(status.value.Status, c.state);
    EXPECT_EQ(status.value.Online, c.online);
    EXPECT_EQ(status.value.Maintenance, c.maintenance);
    EXPECT_EQ(status.value.OnlinePlayers > 0, c.online);
    auto player = api::Login(ep, "demo", "demo1234", "tbc");
    ASSERT_FALSE(player.err);
    EXPECT_EQ(player.value.Success, c.playerSignsIn);
    if (!c.playerSignsIn) {
      EXPECT_FALSE(player.value.Message.empty());
    }
    EXPECT_TRUE(api::Login(ep, "gm", "gm1234", "tbc").value.Success);
  }
}

// Each misbehaviour, turned on while the server runs, reaches the launcher's
// own calls and downloads as the fault it stands for, and goes away again.
TEST_F(DevServerTest, MisbehavioursReachTheLaunchersCalls) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const api::Endpoint ep = endpointOf(*server);
  auto manifest = api::GetManifest(ep, "tbc");
  ASSERT_FALSE(manifest.err);
  const api::FileEntry entry = manifest.value.front();
  const launcher::HttpClient client{std::chrono::milliseconds(5000)};

  // What one download into a fresh folder gives: the error, and whether the
  // file landed (no partial or temporary file either way, but for a download
  // broken off, whose part may be kept to be taken up later).
  const auto download = [&](bool brokenOff = false) -> std::pair<Error, bool> {
    TempDir game;
    Error err = launcher::downloadFile({}, client, game.path(), {}, entry);
    bool landed = false;
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(game.path())) files += e.is_regular_file();
    landed = fs::exists(launcher::localPathFor(game.path().string(), entry.FilePath));
    if (!brokenOff) {
      EXPECT_EQ(files, landed ? 1u : 0u) << "a partial or temporary file was left";
    }
    return {err, landed};
  };
  const auto rawFile = [&] {
    return http::fetchText({.url = entry.DownloadURL, .timeout = std::chrono::milliseconds(5000)});
  };

  struct Case {
    const char* query;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"slow=1500",
       [&] {
         // A caller that waits less than the delay gets no answer; one that
         // waits longer gets the usual one.
         api::Endpoint impatient = ep;
         impatient.timeout = std::chrono::milliseconds(300);
         EXPECT_TRUE(api::GetServerStatus(impatient).err);
         EXPECT_FALSE(api::GetServerStatus(ep).err);
       }},
      {"drop=on",
       [&] {
         EXPECT_TRUE(api::GetServerStatus(ep).err);
         EXPECT_TRUE(api::GetManifest(ep, "tbc").err);
         auto [err, landed] = download(/*brokenOff=*/true);
         EXPECT_TRUE(err);
         EXPECT_FALSE(landed);
       }},
      {"wrong-hash=on",
       [&] {
         EXPECT_FALSE(api::GetManifest(ep, "tbc").err);
         auto raw = rawFile();
         ASSERT_FALSE(raw.err);
         EXPECT_EQ(static_cast<std::int64_t>(raw.value.body.size()), entry.FileSize);
         EXPECT_NE(devserver::sha256Hex(raw.value.body), entry.FileHash);
         auto [err, landed] = download();
         EXPECT_TRUE(err);
         EXPECT_FALSE(landed);
       }},
      {"html=on",
       [&] {
         EXPECT_TRUE(api::GetServerStatus(ep).err);
         EXPECT_TRUE(api::GetManifest(ep, "tbc").err);
         auto login = api::Login(ep, "demo", "demo1234", "tbc");
         EXPECT_TRUE(login.err || !login.value.Success);
         // Files are not API answers: they still come whole.
         auto [err, landed] = download();
         EXPECT_FALSE(err) << err.message();
       }},
      {"error500=on",
       [&] {
         EXPECT_TRUE(api::GetServerStatus(ep).err);
         EXPECT_TRUE(api::GetManifest(ep, "tbc").err);
         auto [err, landed] = download();
         ASSERT_TRUE(err);
         EXPECT_NE(err.message().find("500"), std::string::npos) << err.message();
         EXPECT_FALSE(landed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    turn(*server, c.query);
    c.check();
    turn(*server, "reset");
    // Back to normal: the calls and the download work again.
    EXPECT_FALSE(api::GetServerStatus(ep).err);
    auto [err, landed] = download();
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(landed);
  }
}

// The control path answers programs on this machine without the API key and
// never shows it; it is not under the API base path, a web page cannot use
// it, and the server is not reachable on any other address.
TEST_F(DevServerTest, ControlPathStaysApartFromTheApi) {
  Options o;
  o.apiKey = "CONTROL_TEST_KEY_V1";
  auto server = startServer(o);
  ASSERT_TRUE(server);

  auto shown = control(*server, "");
  ASSERT_FALSE(shown.err);
  EXPECT_EQ(shown.value.status, 200);
  EXPECT_EQ(shown.value.body.find(o.apiKey), std::string::npos);

  // With the key or without, the API's own paths do not lead to it.
  const http::Header key{"X-API-Key", o.apiKey};
  for (const std::string& path : {std::string(config::APIBasePath) + "/_control",
                                  std::string(config::APIBasePath) + "/launcher_v2.php/_control"}) {
    auto res = control(*server, "status=offline", {key}, path);
    ASSERT_FALSE(res.err) << path;
    EXPECT_NE(res.value.status, 200) << path;
  }
  auto viaApi = control(*server, "action=server_status&status=offline", {key},
                        std::string(config::APIBasePath) + "/launcher_v2.php");
  ASSERT_FALSE(viaApi.err);
  EXPECT_EQ(server->control().status, "online");

  // A page in a browser sends its origin; its request changes nothing.
  auto fromPage = control(*server, "status=offline", {{"Origin", "http://example.test"}});
  ASSERT_FALSE(fromPage.err);
  EXPECT_EQ(fromPage.value.status, 403);
  EXPECT_EQ(server->control().status, "online");

  // Bound to 127.0.0.1 only: another loopback address does not answer.
  auto elsewhere = http::fetchText(
      {.url = "http://127.0.0.2:" + std::to_string(server->port()) + "/_control",
       .timeout = std::chrono::milliseconds(2000)});
  EXPECT_TRUE(elsewhere.err);

  auto turned = control(*server, "status=maintenance");
  ASSERT_FALSE(turned.err);
  EXPECT_EQ(turned.value.status, 200);
  EXPECT_EQ(server->control().status, "maintenance");
  EXPECT_EQ(turned.value.body.find(o.apiKey), std::string::npos);
}

// The command-line client of the built server turns a running server's
// switches and says when the server refused one.
TEST_F(DevServerTest, CommandLineControlClient) {
  const fs::path exe = fs::path(QV_TEST_BINARY_DIR) / "quorvane-devserver";
  ASSERT_TRUE(fs::exists(exe)) << exe << " is not built";
  auto server = startServer();
  ASSERT_TRUE(server);
  const auto run = [&](const std::string& args) {
    const std::string cmd = exe.string() + " --control --port " + std::to_string(server->port()) + " " + args + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    const int rc = p ? ::pclose(p) : -1;
    return std::pair{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
  };
  auto [rc, out] = run("status=maintenance drop=on");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("\"status\":\"maintenance\""), std::string::npos) << out;
  EXPECT_TRUE(server->control().drop);
  std::tie(rc, out) = run("drop=sometimes");
  EXPECT_EQ(rc, 1) << out;
  EXPECT_TRUE(server->control().drop);
  std::tie(rc, out) = run("reset");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(server->control().status, "online");
  EXPECT_FALSE(server->control().drop);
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

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A launcher's broken download in a demo folder survives the rebuild at the
// next start (for the demo of a download continued); nothing else does.
TEST(DemoData, RebuildKeepsTheLaunchersPartialsOnly) {
  TempDir root;
  ASSERT_TRUE(devserver::prepareSampleData(root.path()).ok());
  const fs::path data = root.path() / "client-tbc" / "Data";
  for (const auto& [name, text] : {std::pair{"patch-2.MPQ.qvpart", "part"}, std::pair{"patch-2.MPQ.qvpart.info", "record"},
                                   std::pair{"stray.txt", "gone at the rebuild"}}) {
    std::ofstream(data / name) << text;
  }
  ASSERT_TRUE(devserver::prepareSampleData(root.path()).ok());
  EXPECT_EQ(slurp(data / "patch-2.MPQ.qvpart"), "part");
  EXPECT_EQ(slurp(data / "patch-2.MPQ.qvpart.info"), "record");
  EXPECT_FALSE(fs::exists(data / "stray.txt"));
  EXPECT_FALSE(fs::exists(root.path() / "kept-partials"));
}

}  // namespace
