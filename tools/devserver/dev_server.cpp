#include "devserver/dev_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "config/constants.hpp"
#include "devserver/world.hpp"

namespace qv::devserver {
namespace {

void answer(httplib::Response& res, const ApiReply& r) {
  res.status = r.status;
  res.set_content(r.body.dump(), "application/json; charset=utf-8");
}

void answerHtml(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

// Builds the body shared by the game file and addon manifests. The hash and size come from the
// catalogue, so they stay correct while the wrong-hash switch alters the bytes sent. Any non-zero
// isCritical adds one to critical_files, whatever its value.
Json manifestReply(const std::vector<ServedFile>& files, const std::string& base) {
  Json list = Json::array();
  std::int64_t critical = 0;
  for (const ServedFile& f : files) {
    critical += f.isCritical != 0 ? 1 : 0;
    list.push_back({{"file_path", f.filePath},
                    {"file_hash", f.sha256},
                    {"file_size", f.size},
                    {"file_type", f.fileType},
                    {"is_critical", f.isCritical},
                    {"download_url", base + escapePath(f.urlPath)},
                    {"description", f.description}});
  }
  return Json{{"success", true},
              {"files", list},
              {"total_files", static_cast<std::int64_t>(files.size())},
              {"critical_files", critical}};
}

Json excludeReply(const std::vector<ExcludeRule>& rules) {
  Json list = Json::array();
  for (const ExcludeRule& r : rules) list.push_back({{"path_pattern", r.pattern}, {"description", r.description}});
  return Json{{"success", true}, {"patterns", list}, {"total_patterns", static_cast<std::int64_t>(rules.size())}};
}

// The refusal travels in the body with status 200, unlike an unknown action, which gets 400. A
// client has to look at "success" to see it.
ApiReply unsupportedClient(const std::string& clientType) {
  return {200, Json{{"success", false}, {"message", "지원하지 않는 클라이언트입니다: " + clientType}}};
}

// The tag of a served file's content: the same bytes give the same tag at
// every start of the server, though every start writes the files anew.
std::string etagOf(const ServedFile& f) {
  // A file of 4096 bytes gives "1000-" and the first 16 characters of its hash. The double quotes
  // are part of the tag, and serveFile compares If-Range with them included.
  char size[32];
  std::snprintf(size, sizeof size, "%llx", static_cast<unsigned long long>(f.size));
  return "\"" + std::string(size) + "-" + f.sha256.substr(0, 16) + "\"";
}

// A file's last change as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"),
// in English whatever the locale; empty when it cannot be read.
std::string lastModifiedOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  // On an empty result serveFile leaves out the Last-Modified header and accepts no date in
  // If-Range.
  if (ec) return "";
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return "";
  // gmtime_r counts weekdays from Sunday as 0 and months from January as 0, so both fields index
  // these tables directly.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

// N of "Range: bytes=N-", the form a download taken up again sends; other
// forms are not honoured (the whole file goes out).
std::optional<std::size_t> openRangeStart(const std::string& range) {
  const std::string prefix = "bytes=";
  // The shortest form accepted is the prefix, one digit and the dash: "bytes=0-" has 8 characters
  // and passes, "bytes=-" has 7 and does not. "bytes=0-99" and "bytes=-500" fail because they do
  // not end in a dash.
  if (range.size() < prefix.size() + 2 || range.compare(0, prefix.size(), prefix) != 0 || range.back() != '-') {
    return std::nullopt;
  }
  const std::string digits = range.substr(prefix.size(), range.size() - prefix.size() - 1);
  // Eighteen digits fit in 64 bits, so stoull cannot throw here. The digit test also turns away
  // lists such as "bytes=0-9,20-".
  if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

// Splits at the dots; a part that is not wholly a number counts as 0. "1.4.2" gives {1, 4, 2} and
// "1.4b.2" gives {1, 0, 2}. An empty string gives no parts at all.
std::vector<long> versionParts(const std::string& v) {
  std::vector<long> parts;
  std::stringstream in(v);
  std::string part;
  while (std::getline(in, part, '.')) {
    char* end = nullptr;
    const long n = std::strtol(part.c_str(), &end, 10);
    parts.push_back(end != part.c_str() && *end == '\0' ? n : 0);
  }
  return parts;
}

}  // namespace

// True only when a is strictly newer. The shorter list is padded with zeros, so "1.2" and "1.2.0"
// are equal, and the vectors compare part by part as numbers: "1.10" beats "1.9" because 10 > 9,
// which a text comparison would get wrong.
bool versionNewer(const std::string& a, const std::string& b) {
  std::vector<long> pa = versionParts(a), pb = versionParts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  return pa > pb;
}

namespace {

std::optional<bool> onOff(const std::string& v) {
  if (v == "on") return true;
  if (v == "off") return false;
  return std::nullopt;
}

// Accepts plain digits from 0 to max; a sign or a space is refused. The limit of nine digits keeps
// stoll from overflowing, and leaves room for the largest max in use, 1048576.
std::optional<std::int64_t> number(const std::string& v, std::int64_t max) {
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::int64_t n = std::stoll(v);
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace

// Applies all the settings or none: the work is done on a copy, and state is assigned only after
// the last one has passed. With "drop=on" followed by "slow=abc" the error comes back and drop
// keeps its old value. Settings take effect in the order given, so a reset wipes those before it
// and keeps those after it. The function takes no lock; the caller must hold the one that guards
// state.
Error applyControl(ControlState& state, const std::vector<std::pair<std::string, std::string>>& settings,
                   const ControlState& initial) {
  ControlState next = state;
  for (const auto& [name, value] : settings) {
    const auto bad = [&] { return Error("bad value for " + name + ": '" + value + "'"); };
    if (name == "reset") {
      if (!value.empty()) return bad();
      next = initial;
    } else if (name == "status") {
      if (!DemoWorld::validRealmState(value)) return bad();
      next.status = value;
    } else if (name == "slow") {
      // Milliseconds, at most ten minutes.
      auto ms = number(value, 600000);
      if (!ms) return bad();
      next.slowMs = *ms;
    } else if (name == "rate") {
      // KiB per second, up to 1 GiB per second; 0 lifts the limit.
      auto kib = number(value, 1024 * 1024);
      if (!kib) return bad();
      next.rateKiB = static_cast<std::size_t>(*kib);
    } else {
      // The pointer aims into the copy, not into state, so a flag set here is lost again if a
      // later setting is bad.
      bool* flag = name == "drop"         ? &next.drop
                   : name == "wrong-hash" ? &next.wrongHash
                   : name == "html"       ? &next.html
                   : name == "error500"   ? &next.error500
                                          : nullptr;
      if (!flag) return Error("unknown switch: '" + name + "'");
      auto v = onOff(value);
      if (!v) return bad();
      *flag = *v;
    }
  }
  state = next;
  return {};
}

// The keys are the names applyControl takes. Flags show as true or false, while applyControl wants
// "on" or "off".
std::string describeControl(const ControlState& s) {
  return Json{{"status", s.status},   {"slow", s.slowMs}, {"rate", s.rateKiB},       {"drop", s.drop},
              {"wrong-hash", s.wrongHash}, {"html", s.html}, {"error500", s.error500}}
      .dump();
}

// The library calls the handlers on its own worker threads, so several requests may use this
// object at once. start() fills options-derived data, files, update and base before the serving
// thread exists, and the handlers only read them. What changes later is either atomic or, for
// control, guarded by controlMu.
struct DevServer::Impl {
  Options options;
  httplib::Server server;
  std::thread serving;
  std::uint16_t port = 0;
  std::string base;  // "http://127.0.0.1:<port>"
  // Where manifests send the client for files. The update offer uses base instead.
  const std::string& filesBase() const { return options.filesBase.empty() ? base : options.filesBase; }
  SampleData data;
  std::unique_ptr<DemoWorld> world;
  // Holds copies of the catalogue entries, plus the staged update and its signature file. The keys
  // are unescaped paths; escapePath is applied only when a URL is written into a reply.
  std::map<std::string, ServedFile> files;  // by URL path
  // Set only when a version is offered through options.offerUpdate.
  std::optional<ServedFile> update;
  // Turns true when the update has been sent to its last byte; from then on versionCheck offers
  // nothing.
  std::atomic<bool> updateServed{false};
  // Lets the wait in start() end even if listening stops before is_running() was seen to be true.
  std::atomic<bool> listenEnded{false};
  mutable std::mutex controlMu;
  ControlState control;
  // What "reset" goes back to: the defaults with the download rate from the options.
  ControlState initialControl;

  // Returns a copy, so a request keeps one consistent set of switches and does not hold the lock
  // while it sleeps or streams.
  ControlState faults() const {
    std::lock_guard lock(controlMu);
    return control;
  }

  // The lengths must match before CRYPTO_memcmp runs, since it reads the same number of bytes from
  // both sides. Its running time does not depend on where the keys differ.
  bool keyAccepted(const httplib::Request& req) const {
    const std::string key = req.get_header_value("X-Api-Key");
    const std::string& want = options.apiKey;
    return key.size() == want.size() && CRYPTO_memcmp(key.data(), want.data(), key.size()) == 0;
  }

  static std::string token(const httplib::Request& req) { return req.get_header_value("X-Session-Token"); }

  // Does not throw on bad input: an empty body gives a null value, and text that does not parse
  // gives a discarded one because exceptions are turned off in the call. The world's methods
  // receive either as it is.
  static Json body(const httplib::Request& req) {
    if (req.body.empty()) return Json();
    return Json::parse(req.body, nullptr, false);
  }

  ApiReply launcherV2(const httplib::Request& req) {
    const std::string action = req.get_param_value("action");
    if (action == "server_status") return world->serverStatus();
    if (action == "get_notices") return world->notices();
    if (action == "check_quorvane_version") return versionCheck(req.get_param_value("version"));
    if (action == "get_account_info") return world->accountInfo(token(req));
    if (action == "get_notifications") return world->notifications(token(req));
    if (action == "friends_list") return world->friendsList(token(req));
    if (action == "friends_add") return world->friendsAdd(token(req), body(req));
    if (action == "friends_respond") return world->friendsRespond(token(req), body(req));
    if (action == "friends_remove") return world->friendsRemove(token(req), body(req));
    return {400, Json{{"success", false}, {"message", "알 수 없는 요청입니다: " + action}}};
  }

  // Offers the update only if one is staged, it has not been fully downloaded yet and the client's
  // version is older. With 1.4.0 on offer, a client at 1.3.9 gets the download details and one at
  // 1.4.0 gets has_update false with its own version echoed.
  ApiReply versionCheck(const std::string& current) {
    if (!update || updateServed || !versionNewer(options.offerUpdate, current)) {
      return {200, Json{{"success", true}, {"has_update", false}, {"version", current}}};
    }
    // The URL points at this server even when filesBase names another, because the offer ends only
    // when serveFile here sends the last byte.
    return {200, Json{{"success", true},
                      {"has_update", true},
                      {"version", options.offerUpdate},
                      {"notes", "• 데모 업데이트입니다.\n• 업데이트 화면과 다운로드를 시연합니다."},
                      {"download_url", base + escapePath(update->urlPath)},
                      {"file_size", update->size},
                      {"file_hash", update->sha256}}};
  }

  // The client is looked up before the action is known, but only the known actions look at the
  // result, so an unknown action gets 400 whatever the client type.
  ApiReply fileIntegrity(const httplib::Request& req) {
    const std::string action = req.get_param_value("action");
    const std::string clientType = req.get_param_value("client_type");
    auto it = data.clients.find(clientType);
    if (action == "get_file_list") {
      if (it == data.clients.end()) return unsupportedClient(clientType);
      return {200, manifestReply(it->second.files, filesBase())};
    }
    if (action == "get_exclude_patterns") {
      if (it == data.clients.end()) return unsupportedClient(clientType);
      return {200, excludeReply(it->second.excludes)};
    }
    return {400, Json{{"success", false}, {"message", "알 수 없는 요청입니다: " + action}}};
  }

  ApiReply addonManifest(const httplib::Request& req) {
    const std::string action = req.get_param_value("action");
    const std::string clientType = req.get_param_value("client_type");
    if (action != "get_file_list") {
      return {400, Json{{"success", false}, {"message", "알 수 없는 요청입니다: " + action}}};
    }
    auto it = data.clients.find(clientType);
    if (it == data.clients.end()) return unsupportedClient(clientType);
    return {200, manifestReply(it->second.addons, filesBase())};
  }

  // Streams a listed file from disk; only files of the catalogue are served.
  // As a static web server does: with an ETag, Last-Modified and
  // Accept-Ranges, and "Range: bytes=N-" answered 206 with the rest of the
  // file unless an If-Range names another copy (then 200, the whole file).
  void serveFile(const httplib::Request& req, httplib::Response& res) {
    // The library has already percent-decoded req.path, which is why it can be compared with the
    // unescaped keys.
    auto it = files.find(req.path);
    if (it == files.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    const ServedFile& f = it->second;
    // The content provider runs after this method has returned, so the stream is shared with the
    // lambda, which keeps it open until the reply is finished.
    auto in = std::make_shared<std::ifstream>(f.disk, std::ios::binary);
    if (!*in) {
      res.status = 500;
      res.set_content("cannot read file", "text/plain");
      return;
    }
    const std::size_t size = static_cast<std::size_t>(f.size);
    const std::string etag = etagOf(f);
    const std::string lastModified = lastModifiedOf(f.disk);
    std::optional<std::size_t> start = openRangeStart(req.get_header_value("Range"));
    // The range survives only if If-Range equals the ETag or the date exactly as sent. The test
    // for an empty date matters: without it, an empty If-Range would match a date that could not
    // be read.
    if (start && req.has_header("If-Range")) {
      const std::string ifRange = req.get_header_value("If-Range");
      if (ifRange != etag && (lastModified.empty() || ifRange != lastModified)) start.reset();
    }
    // For a file of 1000 bytes, "bytes=999-" still gets one byte and "bytes=1000-" gets 416. An
    // empty file has no valid start, so past this point a range implies size > 0 and the size - 1
    // below cannot wrap around.
    if (start && *start >= size) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      res.set_content("requested range not satisfiable", "text/plain");
      return;
    }
    const std::size_t first = start.value_or(0);
    res.status = start ? 206 : 200;
    res.set_header("ETag", etag);
    if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
    res.set_header("Accept-Ranges", "bytes");
    // Starting at 400 in a file of 1000 bytes gives "bytes 400-999/1000".
    if (start) {
      res.set_header("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    }

    const bool isUpdate = update && f.urlPath == update->urlPath;
    // Taken once per download: switches turned while it runs affect the next request, not this
    // one.
    const ControlState now = faults();
    const std::size_t rate = now.rateKiB * 1024;
    // Offsets from here on are the file's. A dropped reply ends after half
    // its own bytes. A wrong file differs in its first and last bytes, so the
    // size still matches, only the hash tells, and a range (which always
    // holds the last byte) is wrong where the whole file is.
    const std::size_t length = size - first;
    // With 1000 bytes, a start at 400 and drop on, length is 600 and cut is 700: the client is
    // promised 600 bytes and receives 300.
    const std::size_t cut = first + (now.drop ? length / 2 : length);
    // The library calls the provider repeatedly with the count already sent, until length bytes
    // are out or it returns false. A false before that breaks the transfer off, which is how a
    // drop shows to the client.
    res.set_content_provider(
        length, "application/octet-stream",
        [this, in, rate, first, cut, wrong = now.wrongHash, isUpdate, size](
            std::size_t sent, std::size_t left, httplib::DataSink& sink) {
          const std::size_t offset = first + sent;
          if (offset >= cut) return false;
          // A slow line: a tenth of a second's worth of bytes per piece.
          const std::size_t piece = rate > 0 ? std::max<std::size_t>(rate / 10, 1) : 64 * 1024;
          if (rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          // Clipped to cut, so a dropped reply stops at exactly that offset and not at the end of
          // a piece.
          std::vector<char> buf(std::min({left, piece, cut - offset}));
          // A short read leaves the stream in a failed state, in which seekg does nothing, so the
          // state is cleared first.
          in->clear();
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
          const std::streamsize n = in->gcount();
          // Reached when the file on disk is shorter than its catalogue size; the transfer is
          // broken off.
          if (n <= 0) return false;
          // XOR with a non-zero value always changes the byte.
          if (wrong && offset == 0) buf[0] = static_cast<char>(buf[0] ^ 0x5a);
          // In a file of one byte the first and last byte are the same; without the size test the
          // second XOR would undo the first and the hash would match again.
          if (wrong && size > 1 && offset + static_cast<std::size_t>(n) == size) {
            buf[static_cast<std::size_t>(n) - 1] = static_cast<char>(buf[static_cast<std::size_t>(n) - 1] ^ 0x5a);
          }
          // One complete download ends the offer: the launcher that installs
          // it still reports its build-time version and would update forever.
          // Ended before the last bytes go out, so a check made once the
          // client has them all never sees the offer; a failed write puts it back.
          const bool last = isUpdate && offset + static_cast<std::size_t>(n) == size;
          // exchange lets only one of several simultaneous downloads see false, so only the one
          // that ended the offer may restore it or log it. A dropped reply stops before the last
          // byte and leaves the offer open.
          const bool ending = last && !updateServed.exchange(true);
          if (!sink.write(buf.data(), static_cast<std::size_t>(n))) {
            if (ending) updateServed = false;
            return false;
          }
          if (ending && options.logRequests) {
            std::printf("launcher update served; later version checks answer no update\n");
            std::fflush(stdout);
          }
          return true;
        });
  }

  // The misbehaviours switched on through the control path, before routing;
  // true when the request has been answered (or dropped) here.
  bool misbehave(const httplib::Request& req, httplib::Response& res) {
    // The added slash keeps a path that merely begins with the same letters from counting as API.
    // Paths under neither prefix are left alone by every switch.
    const bool isApi = req.path.rfind(std::string(config::APIBasePath) + "/", 0) == 0;
    const bool isFile = req.path.rfind("/files/", 0) == 0;
    if (!isApi && !isFile) return false;
    const ControlState now = faults();
    // Comes before the other switches, so a slow server can also fail. A file is delayed once
    // here, and its pieces are paced separately by the rate.
    if (now.slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(now.slowMs));
    // When several switches are on, error500 wins over html, and html over drop. It is also the
    // only one of the three that answers file requests here.
    if (now.error500) {
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain");
      return true;
    }
    if (!isApi) return false;  // the file route drops and alters on its own
    if (now.html) {
      // The status is 200 although the page speaks of a 503, so a client can tell it from a real
      // reply only by the content type or the body.
      answerHtml(res, 200,
                 "<!doctype html><html><head><title>503 Service Unavailable</title></head><body><h1>Service "
                 "Unavailable</h1><p>The server is temporarily unable to service your request.</p></body></html>");
      return true;
    }
    if (now.drop) {
      // The head goes out, then the connection closes before the body.
      res.set_content_provider(256, "application/json; charset=utf-8",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return true;
    }
    return false;
  }

  // GET shows the switches, POST turns them ("?status=maintenance&drop=on",
  // or the same as a form body). Only for programs on this machine, and
  // never for a web page: the API key plays no part either way.
  void controlRequest(const httplib::Request& req, httplib::Response& res) {
    const auto refuse = [&res](int status, const std::string& why) {
      res.status = status;
      res.set_content(Json{{"error", why}}.dump(), "application/json; charset=utf-8");
    };
    if (req.remote_addr != "127.0.0.1") return refuse(403, "the control path is for this machine only");
    // Browsers send Origin with a POST; command-line programs send it only when told to.
    if (req.has_header("Origin")) return refuse(403, "the control path is not for web pages");
    // Held to the end, so that the change, the call to the world and the reply belong together
    // when two POSTs arrive at once. The mutex is not recursive: calling faults() below would
    // deadlock.
    std::lock_guard lock(controlMu);
    if (req.method == "POST") {
      std::vector<std::pair<std::string, std::string>> settings(req.params.begin(), req.params.end());
      // The body is read as a form whatever its content type. Its settings go after those from the
      // query, so for the same name the body's value wins.
      if (!req.body.empty()) {
        httplib::Params form;
        httplib::detail::parse_query_text(req.body, form);
        settings.insert(settings.end(), form.begin(), form.end());
      }
      // On an error control is unchanged and the world is not called.
      if (Error err = applyControl(control, settings, initialControl)) return refuse(400, err.message());
      // Requests read the other switches from control by themselves; the status is the one that
      // has to be handed on.
      world->setRealmState(control.status);
      if (options.logRequests) {
        std::printf("control: %s\n", describeControl(control).c_str());
        std::fflush(stdout);
      }
    }
    res.set_content(describeControl(control), "application/json; charset=utf-8");
  }

  // The site's pages the launcher opens in a browser.
  void sitePage(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/ashveil/notice.php") {
      // atoll gives 0 for a missing or non-numeric id, so such a request asks the world for notice
      // 0.
      const std::string page = world->noticePage(std::atoll(req.get_param_value("id").c_str()));
      if (page.empty()) return answerHtml(res, 404, "<!doctype html><meta charset=\"utf-8\"><p>공지를 찾을 수 없습니다.</p>");
      return answerHtml(res, 200, page);
    }
    answerHtml(res, 200,
               "<!doctype html><html lang=\"ko\"><meta charset=\"utf-8\"><title>Ashveil</title><body><h1>Ashveil 데모 "
               "서버</h1><p>이 페이지는 데모 서버의 자리 표시 페이지입니다.</p></body></html>");
  }

  void routes() {
    const std::string api = config::APIBasePath;
    // Wraps a handler that returns an ApiReply so that it runs only after the key check; otherwise
    // the client gets 401. The handler is copied into the inner lambda because the route outlives
    // this call. Files, site pages and the control path are registered without the wrapper and ask
    // for no key.
    const auto keyed = [this](auto handler) {
      return [this, handler](const httplib::Request& req, httplib::Response& res) {
        if (!keyAccepted(req)) {
          return answer(res, {401, Json{{"success", false}, {"message", "유효하지 않은 API 키입니다."}}});
        }
        answer(res, handler(req));
      };
    };
    server.Post(api + "/launcher_auth.php",
                keyed([this](const httplib::Request& req) { return world->auth(body(req), token(req)); }));
    const auto v2 = keyed([this](const httplib::Request& req) { return launcherV2(req); });
    server.Get(api + "/launcher_v2.php", v2);
    server.Post(api + "/launcher_v2.php", v2);
    server.Get(api + "/file_integrity.php",
               keyed([this](const httplib::Request& req) { return fileIntegrity(req); }));
    server.Get(api + "/addon_manifest.php",
               keyed([this](const httplib::Request& req) { return addonManifest(req); }));
    server.Get(R"(/files/.+)", [this](const httplib::Request& req, httplib::Response& res) { serveFile(req, res); });
    // The pattern must match the whole path: "/ashveil", "/ashveil/" and "/ashveil/notice.php" do,
    // "/ashveil/a/b" does not.
    server.Get(R"(/ashveil(/[^/]*)?)",
               [this](const httplib::Request& req, httplib::Response& res) { sitePage(req, res); });
    const auto control = [this](const httplib::Request& req, httplib::Response& res) { controlRequest(req, res); };
    server.Get(ControlPath, control);
    server.Post(ControlPath, control);
    // Runs before a route is chosen. Clearing the parsed ranges leaves the Range header itself in
    // place, and that is what serveFile reads. "Handled" sends the reply as misbehave left it, and
    // no route runs.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The library would cut any answer to a Range by itself, If-Range
      // unheeded, error pages included: only serveFile answers ranges. The
      // request is the library's own non-const object, handed on as const.
      const_cast<httplib::Request&>(req).ranges.clear();
      return misbehave(req, res) ? httplib::Server::HandlerResponse::Handled
                                 : httplib::Server::HandlerResponse::Unhandled;
    });

    // One line per request; queries carry no secrets, bodies are never shown.
    if (!options.logRequests) return;
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::printf("%s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
      std::fflush(stdout);
    });
  }
};

// Only stores the options; the port is not bound until start().
DevServer::DevServer(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

// The serving thread refers to *impl_, so it must be joined before that object goes away;
// destroying a thread that is still joinable would also end the program.
DevServer::~DevServer() { stop(); }

// Returns once the server is listening or listening has ended. The error returns all come before
// the thread is created, so a failed start leaves none running.
Error DevServer::start() {
  Impl& s = *impl_;
  // SO_REUSEADDR (the library's default sets only SO_REUSEPORT): connections
  // that an earlier server on this port closed itself, the tests' fake
  // server included, linger in TIME-WAIT and would keep the port for a minute.
  s.server.set_socket_options([](socket_t fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  // Port 0 lets the system pick a free one. Both branches give -1 on failure, so one test covers
  // them.
  const int bound = s.options.port == 0 ? s.server.bind_to_any_port("127.0.0.1")
                                        : (s.server.bind_to_port("127.0.0.1", s.options.port) ? s.options.port : -1);
  if (bound <= 0) return Error("cannot listen on 127.0.0.1:" + std::to_string(s.options.port));
  s.port = static_cast<std::uint16_t>(bound);
  s.base = "http://127.0.0.1:" + std::to_string(s.port);

  auto data = prepareSampleData(s.options.dataDir, s.options.largeFileMiB);
  if (!data.ok()) return Error::wrap("sample data", data.err);
  s.data = std::move(data.value);
  // If two sets list the same URL path, the entry copied last is the one served.
  for (const auto& [type, set] : s.data.clients) {
    for (const ServedFile& f : set.files) s.files[f.urlPath] = f;
    for (const ServedFile& f : set.addons) s.files[f.urlPath] = f;
  }
  if (!s.options.offerUpdate.empty()) {
    auto staged = stageUpdateFile(s.data.dataDir, s.options.updateFile);
    if (!staged.ok()) return Error::wrap("launcher update", staged.err);
    s.update = staged.value;
    s.files[staged.value.urlPath] = staged.value;
    // The signature becomes an ordinary served file; the version check's reply does not mention
    // it.
    if (!s.options.updateSignKey.empty()) {
      auto sig = signUpdateFile(staged.value, s.options.offerUpdate, s.options.updateSignKey);
      if (!sig.ok()) return Error::wrap("signing the launcher update", sig.err);
      s.files[sig.value.urlPath] = sig.value;
    }
  }
  s.world = std::make_unique<DemoWorld>(s.base);
  s.world->addCrowd(s.options.crowd);
  // From bytes to whole KiB per second, rounded down: 2500 becomes 2. Set before control is copied
  // from it, so the server starts in the same state that a reset restores.
  s.initialControl.rateKiB = s.options.downloadRate / 1024;
  s.control = s.initialControl;
  s.routes();
  // listen_after_bind blocks until the server is stopped, hence a thread of its own.
  s.serving = std::thread([&s] {
    s.server.listen_after_bind();
    s.listenEnded = true;
  });
  // stop() only reaches a server that is already listening.
  while (!s.server.is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

// Can be called again, or without a successful start: there is then no joinable thread and the
// join is skipped.
void DevServer::stop() {
  Impl& s = *impl_;
  s.server.stop();
  if (s.serving.joinable()) s.serving.join();
}

// 0 until start() has bound a port.
std::uint16_t DevServer::port() const { return impl_->port; }

std::string DevServer::domain() const { return "127.0.0.1:" + std::to_string(impl_->port); }

const SampleData& DevServer::data() const { return impl_->data; }

// A copy taken under the lock, so it can be called while requests are being served.
ControlState DevServer::control() const { return impl_->faults(); }

}  // namespace qv::devserver
