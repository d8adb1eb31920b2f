/*
 * Runs syncAddons against a fake HTTP server and a temporary game folder, then judges it by the
 * paths the server was asked for and the bytes left on disk. The fixture's addon() both publishes
 * a file and returns the manifest entry that names it, so manifest and server are built in one
 * step, and sync() makes one pass with a new client. Server, folder and stop source belong to a
 * single test, so its request log holds that test's requests alone.
 */
#include "launcher/addons.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <stop_token>

#include "fakes/fake_server.hpp"
#include "support/test_files.hpp"

namespace qv::launcher {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::Reply;
using qv::testing::readFile;
using qv::testing::sha256Hex;
using qv::testing::TempDir;
using qv::testing::writeFile;

class SyncAddonsTest : public ::testing::Test {
 protected:
  // An addon entry served at /addons/<path>.
  api::FileEntry addon(const std::string& path, const std::string& content, bool withSize = true,
                       bool withHash = true) {
    server_.on("/addons/" + path, Reply::bytes(content));
    api::FileEntry e;
    e.FilePath = path;
    if (withSize) e.FileSize = static_cast<std::int64_t>(content.size());
    if (withHash) e.FileHash = sha256Hex(content);
    e.DownloadURL = server_.url("/addons/" + path);
    return e;
  }
  // Sorted: files download side by side.
  std::vector<std::string> fetched() const {
    std::vector<std::string> out;
    // Cuts the 8 characters of "/addons/", so "/addons/Interface/x.lua" compares equal to a
    // FilePath of "Interface/x.lua". A request path shorter than the prefix would make substr
    // throw.
    for (const auto& r : server_.requests()) out.push_back(r.path.substr(std::string("/addons/").size()));
    std::sort(out.begin(), out.end());
    return out;
  }
  Error sync(const std::vector<api::FileEntry>& entries, int parallel = ParallelDownloads) {
    HttpClient client{std::chrono::seconds(20)};
    client.parallel = parallel;
    // The token shares its state with stop_, so a test that calls request_stop() first passes in a
    // token that is already stopped.
    return syncAddons(stop_.get_token(), client, game_.path(), entries, {});
  }

  FakeServer server_;
  TempDir game_;
  std::stop_source stop_;
};

TEST_F(SyncAddonsTest, FetchesOnlyWhatIsMissingOrDiffers) {
  struct Case {
    std::string path;
    std::string onDisk;  // empty: absent
    std::string served;
    bool withSize, withHash, fetched;
  };
  // A difference counts only if a declared size or hash reveals it. nohash.lua holds "1234"
  // against a served "abcd", both 4 bytes, so it stays; wronghash.lua has the same mismatch with a
  // hash and is fetched. wrongsize.lua is caught by 3 bytes against 4.
  const Case cases[] = {
      {"Interface/AddOns/A/ok.lua", "same", "same", true, true, false},
      {"Interface/AddOns/A/nohash.lua", "1234", "abcd", true, false, false},    // right size, no hash
      {"Interface/AddOns/A/nosize.lua", "same!", "same!", false, true, false},  // no size, right hash
      {"Interface/AddOns/A/wronghash.lua", "abcd", "1234", true, true, true},
      {"Interface/AddOns/A/wrongsize.lua", "abc", "abcd", true, false, true},
      {"Interface/AddOns/A/missing.lua", "", "new", true, true, true},
      {"Interface/AddOns/A/presence.lua", "", "p", false, false, true},
  };
  std::vector<api::FileEntry> entries;
  std::vector<std::string> expectFetched;
  for (const Case& c : cases) {
    if (!c.onDisk.empty()) writeFile(game_ / c.path, c.onDisk);
    entries.push_back(addon(c.path, c.served, c.withSize, c.withHash));
    if (c.fetched) expectFetched.push_back(c.path);
  }
  writeFile(game_ / "Interface/AddOns/A/unlisted.lua", "mine");

  ASSERT_FALSE(sync(entries));
  std::sort(expectFetched.begin(), expectFetched.end());
  EXPECT_EQ(fetched(), expectFetched);
  for (const Case& c : cases) {
    EXPECT_EQ(readFile(game_ / c.path), c.fetched ? c.served : c.onDisk) << c.path;
  }
  EXPECT_EQ(readFile(game_ / "Interface/AddOns/A/unlisted.lua"), "mine");

  // A second run finds everything in order.
  server_.clearRequests();
  // presence.lua declares neither size nor hash, so being on disk is now enough to skip it.
  ASSERT_FALSE(sync(entries));
  EXPECT_EQ(fetched(), std::vector<std::string>{});
}

TEST_F(SyncAddonsTest, FailureStopsTheRunUnchanged) {
  auto broken = addon("Interface/AddOns/B/broken.lua", "x");
  // addon() has already registered a good reply for this path; this later one has to take its
  // place for the 404 to appear.
  server_.on("/addons/Interface/AddOns/B/broken.lua", Reply::empty(404));
  const std::vector<api::FileEntry> entries = {addon("Interface/AddOns/B/first.lua", "1"), broken,
                                               addon("Interface/AddOns/B/last.lua", "3")};
  const Error err = sync(entries, 1);  // one at a time: the files after the failure are never asked for
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "HTTP 404");
  // What finished before the failure stays on disk; there is no rollback.
  EXPECT_EQ(readFile(game_ / "Interface/AddOns/B/first.lua"), "1");
  EXPECT_FALSE(fs::exists(game_ / "Interface/AddOns/B/last.lua"));

  const Error refused = sync({addon("../escape.lua", "e")});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.message(), "비정상 경로 감지: ../escape.lua");
}

TEST_F(SyncAddonsTest, CancelledContextFetchesNothing) {
  stop_.request_stop();
  const Error err = sync({addon("Interface/AddOns/C/x.lua", "x")});
  ASSERT_TRUE(err);
  // Comparing the message tells a cancelled run from one that failed over HTTP.
  EXPECT_EQ(err.message(), contextCanceled().message());
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(SyncAddonsTest, EmptyManifestDoesNothing) {
  EXPECT_FALSE(SyncAddons(stop_.get_token(), game_.path(), {}));
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace qv::launcher
