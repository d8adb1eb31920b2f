// The demo API server: the four API scripts under the API base path, file
// downloads under /files/, placeholder site pages, and the control path
// /_control that turns the realm state and misbehaviours while it runs; on
// 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "devserver/sample_data.hpp"

namespace qv::devserver {

inline constexpr std::uint16_t DefaultPort = 18379;
inline constexpr const char* ControlPath = "/_control";

// What the control path switches. Faults touch only the API and /files/.
struct ControlState {
  std::string status = "online";  // the realm: online, maintenance, offline
  std::int64_t slowMs = 0;        // wait before every API answer and download
  std::size_t rateKiB = 0;        // download speed; 0 is full speed
  bool drop = false;              // API answers and downloads end part-way
  bool wrongHash = false;         // served files do not match the manifest's hash
  bool html = false;              // API answers are an HTML error page (status 200)
  bool error500 = false;          // API answers and downloads are 500s without JSON
};

// Applies "switch=value" settings in order, all or none; "reset" (no value)
// goes back to `initial`. Unknown switches and bad values are refused.
Error applyControl(ControlState& state, const std::vector<std::pair<std::string, std::string>>& settings,
                   const ControlState& initial);
// The state as the control path reports it: one key per switch.
std::string describeControl(const ControlState& state);

struct Options {
  std::uint16_t port = DefaultPort;  // 0 picks a free port
  std::filesystem::path dataDir;
  std::string apiKey;  // the X-API-Key value requests must carry
  // When set, the version check offers this launcher version, downloaded
  // from a copy of `updateFile`, until that copy has been served once.
  std::string offerUpdate;
  std::filesystem::path updateFile;
  // When set (a PEM Ed25519 private key), the offered update is signed with
  // it and its signature served at "<download_url>.sig".
  std::filesystem::path updateSignKey;
  // One line per request on stdout.
  bool logRequests = false;
  // Bytes per second for file downloads; 0 serves them at full speed.
  std::size_t downloadRate = 0;
  // MiB of the extra tbc file LargeFilePath; 0 leaves it out.
  std::size_t largeFileMiB = 0;
  // More friends for the demo account (addCrowd); 0 adds none.
  int crowd = 0;
  // When set ("http://host:port"), the manifests' download URLs name this
  // server instead: another web server serving the data folder's server/
  // below /files/, as a real deployment serves its files.
  std::string filesBase;
};

class DevServer {
 public:
  explicit DevServer(Options options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds, prepares the sample data and serves on a thread of its own.
  Error start();
  // Ends serving; also done by the destructor.
  void stop();

  std::uint16_t port() const;
  // "127.0.0.1:<port>", the launcher's server domain for this server.
  std::string domain() const;
  const SampleData& data() const;
  ControlState control() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when `a` names a later version than `b` (dot-separated numbers; a
// part that is not a number counts as 0).
bool versionNewer(const std::string& a, const std::string& b);

}  // namespace qv::devserver
