// The libcurl backend of the HTTP exchange.
#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/format.hpp"

namespace qv::http {

namespace {

void globalInit() {
  // curl_global_init is not thread-safe; run it once before any handle exists.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const CancelCheck* cancel = nullptr;
  ResponseHead head;
  ResponseHead seen;  // the validators and range of the reply being read, from its header lines
  std::chrono::milliseconds idleLimit{0};
  Clock::time_point lastArrival = Clock::now();
  curl_off_t lastDown = 0;
  std::int64_t received = 0;  // body bytes of the final reply
  bool silent = false;  // ended by the silence limit
  bool headKnown = false;
  bool cancelled = false;
  bool sinkStopped = false;
  bool headersOnly = false;
  bool sawLocation = false;
  bool redirect = false;  // the reply being read points elsewhere; its body is not ours
  bool stoppedAfterHead = false;

  void startHop() {
    head = {};
    seen = {};
    lastDown = 0;
    lastArrival = Clock::now();
    headKnown = false;
    sawLocation = false;
    redirect = false;
  }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of a header line "Name: value" when its name is `name` (lower
// case), without the blanks around it.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !std::equal(name.begin(), name.end(), line.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  return value;
}

// Sees every header line of every reply, redirects and interim replies
// included. A 3xx reply with a non-empty Location is a redirect, as libcurl
// itself decides.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  t->lastArrival = Clock::now();
  if (line.substr(0, 5) == "HTTP/") {
    t->sawLocation = false;
    t->redirect = false;
    t->seen = {};
    return n;
  }
  if (auto v = headerValue(line, "etag")) {
    t->seen.etag = *v;
    return n;
  }
  if (auto v = headerValue(line, "last-modified")) {
    t->seen.lastModified = *v;
    return n;
  }
  if (auto v = headerValue(line, "content-range")) {
    t->seen.rangeFirst = contentRangeFirst(*v);
    return n;
  }
  if (line.size() >= 9 && std::equal(line.begin(), line.begin() + 9, "location:", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    const std::string_view value = line.substr(9);
    t->sawLocation = t->sawLocation || std::any_of(value.begin(), value.end(), [](char c) { return !isBlank(c); });
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    t->redirect = status >= 300 && status < 400 && t->sawLocation;
    if (t->headersOnly && !interim && !t->redirect) {
      t->stoppedAfterHead = true;
      return 0;  // ends the transfer before the body
    }
  }
  return n;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->redirect) return n;  // a redirect's own body is dropped
  if (!t->headKnown) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->head.contentLength = length;
    t->head.etag = t->seen.etag;
    t->head.lastModified = t->seen.lastModified;
    t->head.rangeFirst = t->head.status == 206 ? t->seen.rangeFirst : -1;
    t->headKnown = true;
  }
  t->received += static_cast<std::int64_t>(n);
  if (t->sink && *t->sink && !(*t->sink)(std::string_view(data, n), t->head)) {
    t->sinkStopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && *t->cancel && (*t->cancel)()) {
    t->cancelled = true;
    return 1;
  }
  if (t->idleLimit.count() > 0) {
    const auto now = Clock::now();
    if (down != t->lastDown) {
      t->lastDown = down;
      t->lastArrival = now;
    } else if (now - t->lastArrival >= t->idleLimit) {
      t->silent = true;
      return 1;
    }
  }
  return 0;
}

bool namesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return namesEqual(h.name, name); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The headers that go out: the caller's, in order (credentials only when
// asked for), then blanks that remove what libcurl would add itself.
HeaderList headerList(const std::vector<Header>& all, bool withCredentials) {
  std::vector<Header> sent;
  for (const Header& h : all) {
    if (withCredentials || !h.credential) sent.push_back(h);
  }
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const Header& h : sent) {
    // "Name;" is libcurl's spelling of a header with an empty value.
    append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!hasHeader(sent, name)) append(std::string(name) + ":");
  }
  return HeaderList(list);
}

// Scheme, host and port of a URL (the port filled in from the scheme when
// absent), lower case; empty when the URL does not parse.
std::string originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) return {};
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) return {};
    std::unique_ptr<char, CurlTextDeleter> owned(text);
    origin.append(text).push_back(' ');
  }
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

}  // namespace

// Idle handles keep their open connections; a handle serves one exchange at a
// time, so a run holds about as many as it has workers. TLS sessions and name
// lookups are shared by all of them through the share handle.
struct Connections::State {
  std::mutex mu;
  std::vector<Easy> idle;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  State() {
    globalInit();
    share = curl_share_init();
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<State*>(user)->locks[data].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<State*>(user)->locks[data].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~State() {
    idle.clear();  // the handles let go of the share before it goes
    if (share) curl_share_cleanup(share);
  }

  Easy take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Easy e = std::move(idle.back());
        idle.pop_back();
        return e;
      }
    }
    Easy e(curl_easy_init());
    if (e && share) curl_easy_setopt(e.get(), CURLOPT_SHARE, share);
    return e;
  }
  void give(Easy e) {
    // Every option back to its default; the connections, the TLS session
    // cache and the share stay.
    curl_easy_reset(e.get());
    std::lock_guard lock(mu);
    idle.push_back(std::move(e));
  }
};

Connections::Connections() : state_(std::make_unique<State>()) {}
Connections::~Connections() = default;

// Redirects are followed here rather than by libcurl, which would send our
// headers, the API key and the session token included, to whatever host a
// reply names. Credentials go out only while the exchange stays on the
// origin it started at; once it has left, they stay dropped.
Result<Response> perform(const Request& request, const BodySink& sink, const CancelCheck& cancel) {
  globalInit();
  Result<Response> result;
  if (Error bad = requestProblem(request)) {
    result.err = std::move(bad);
    return result;
  }
  Connections::State* pool = request.connections ? &request.connections->state() : nullptr;
  Easy curl = pool ? pool->take() : Easy(curl_easy_init());
  if (!curl) {
    result.err = Error(curl_easy_strerror(CURLE_FAILED_INIT));
    return result;
  }
  struct Return {
    Connections::State* pool;
    Easy& curl;
    ~Return() {
      if (pool && curl) pool->give(std::move(curl));
    }
  } giveBack{pool, curl};
  CURL* c = curl.get();
  const HeaderList withCredentials = headerList(request.headers, true);
  const HeaderList withoutCredentials = headerList(request.headers, false);

  Transfer t;
  t.curl = c;
  t.sink = &sink;
  t.cancel = &cancel;
  t.headersOnly = request.headersOnly;
  t.idleLimit = request.idleTimeout;
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // ignore proxy variables of the environment
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl's defaults, stated so that no build loses them.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Authorities to trust instead of the system's: the request's, else the
  // environment's (a test server's own authority, as curl's --cacert).
  const char* caEnv = std::getenv("QUORVANE_CA_FILE");
  const std::string caFile = !request.caFile.empty() ? request.caFile : caEnv ? caEnv : "";
  if (!caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (request.idleTimeout.count() > 0) {
    // Connecting is silence too; the progress callback covers the rest.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl takes 1 KiB to 10 MiB; outside that it keeps its default.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(request.bufferSize, 1024, 10 << 20)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  bool bodySent = false;
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // The body must stay alive until the exchange ends; it belongs to the request.
    static const std::string empty;
    const std::string& sent = request.body ? *request.body : empty;
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, sent.c_str());
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    bodySent = true;
  }

  const Clock::time_point deadline = Clock::now() + request.timeout;
  const std::string home = originOf(request.url);
  std::string url = request.url;
  bool credentials = true;
  CURLcode code = CURLE_OK;
  for (long hop = 0;; ++hop) {
    if (hop > 0 && cancel && cancel()) {
      t.cancelled = true;
      result.err = Error(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
      break;
    }
    if (request.timeout.count() > 0) {
      // One limit for the whole exchange: each hop gets what is left of it.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        result.err = Error(qv::format("Operation timed out after %d milliseconds", request.timeout.count()));
        break;
      }
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    credentials = credentials && !home.empty() && originOf(url) == home;
    // libcurl leaves the fragment out itself; said here as the other backend does it.
    curl_easy_setopt(c, CURLOPT_URL, std::string(withoutFragment(url)).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, credentials ? withCredentials.get() : withoutCredentials.get());
    errorText[0] = '\0';
    t.startHop();

    code = curl_easy_perform(c);
    if (code == CURLE_OPERATION_TIMEDOUT && request.idleTimeout.count() > 0 && !t.headKnown &&
        (request.timeout.count() == 0 || Clock::now() < deadline)) {
      t.silent = true;  // the connect limit, which is the silence limit
    }
    if (t.silent) {
      result.err = Error(silenceText(request.idleTimeout, t.received));
    } else if (code != CURLE_OK && !t.stoppedAfterHead) {
      result.err = Error(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code)));
    }
    const char* next = nullptr;
    if (code != CURLE_OK || !t.redirect || curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
      break;
    }
    if (request.maxRedirects >= 0 && hop >= request.maxRedirects) {
      result.err = Error(qv::format("Maximum (%d) redirects followed", request.maxRedirects));
      break;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (bodySent && (status == 301 || status == 302 || status == 303)) {
      // As browsers do (and libcurl by default): the next request is a GET without the body.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      bodySent = false;
    }
    url = next;
  }

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.value.status);
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  result.value.contentLength = length;
  result.value.cancelled = t.cancelled;
  result.value.sinkStopped = t.sinkStopped;
  return result;
}

}  // namespace qv::http
