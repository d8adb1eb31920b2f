// The WinHTTP backend of the HTTP exchange. Asynchronous WinHTTP, driven
// step by step from the calling thread: each step waits for its completion
// while polling the cancel check, the deadline and the silence limit, so a
// stalled server never holds a cancelled, timed-out or silent exchange. The
// failure texts are those the libcurl backend gives for the same event, so
// callers and logs read alike.
#include "core/http.hpp"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "core/format.hpp"
#include "core/wide.hpp"

namespace qv::http {
namespace {

using Clock = std::chrono::steady_clock;

// What the status callback reports for the request handle.
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;     // the pending step completed (or failed)
  bool closed = false;   // the handle is gone; no more callbacks
  DWORD error = 0;       // a failed step's error code
  DWORD bytes = 0;       // bytes available, or read by the last read step
  DWORD secureFlags = 0;  // which certificate checks failed, before the step's error
  // What WinHTTP reads from and writes to: it may still touch them while a
  // closed handle winds down, so they live as long as this record.
  std::string body;
  std::string buffer;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  auto* c = reinterpret_cast<Completion*>(context);
  if (!c) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The last callback of the handle: the record is ours to free.
    delete c;
    return;
  }
  std::lock_guard lock(c->mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      c->bytes = infoLength;
      c->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      c->bytes = *static_cast<DWORD*>(info);
      c->done = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // Comes before the failed step's error, which then names no check.
      c->secureFlags |= *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      c->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (c->error == 0) c->error = ERROR_WINHTTP_INTERNAL_ERROR;
      c->done = true;
      break;
    default:
      return;
  }
  c->cv.notify_all();
}

// A request handle and its completion record. Once the handle is closed the
// record belongs to the callback, which frees it with the handle's last call.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET h) : h_(h), c_(new Completion) {
    if (!h_) return;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(c_);
    ::WinHttpSetOption(h_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    if (::WinHttpSetStatusCallback(h_, onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                                         WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      ::WinHttpCloseHandle(h_);
      h_ = nullptr;
    }
  }
  ~RequestHandle() { close(); }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;

  HINTERNET get() const { return h_; }
  Completion& completion() { return *c_; }
  void close() {
    if (!h_) {
      delete c_;  // no callback was ever set up to free it
      c_ = nullptr;
      return;
    }
    HINTERNET h = std::exchange(h_, nullptr);
    c_ = nullptr;
    ::WinHttpCloseHandle(h);
  }

 private:
  HINTERNET h_;
  Completion* c_;
};

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// A session that goes through the proxy the system's settings name. From
// Windows 8.1 on WinHTTP resolves them itself (the machine's and the user's
// settings, a PAC script, auto-detection); before, the session takes the
// WinHTTP setting and each request the user's own (applyUserProxy).
struct Session {
  Internet handle;
  bool automatic = false;
};

// A session as an exchange uses it, owned elsewhere.
struct SessionView {
  HINTERNET handle = nullptr;
  bool automatic = false;
};

// No agent name; redirects are ours to follow.
Session openSession() {
  Session s;
  s.handle.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  s.automatic = s.handle != nullptr;
  if (!s.handle) {
    s.handle.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }
  if (s.handle) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(s.handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  }
  return s;
}

}  // namespace

// WinHTTP pools a session's connections (and TLS sessions) itself, and a
// session may serve several threads at once; each exchange sets its options
// on its own request handle.
struct Connections::State {
  // The session, opened on first use; a failed opening is tried again next time.
  SessionView session(DWORD& error) {
    std::lock_guard lock(mu);
    if (!opened.handle) {
      opened = openSession();
      if (!opened.handle) error = ::GetLastError();
    }
    return {opened.handle.get(), opened.automatic};
  }

 private:
  std::mutex mu;
  Session opened;
};

Connections::Connections() : state_(std::make_unique<State>()) {}
Connections::~Connections() = default;

namespace {

// The user's proxy settings (those the browser uses) for one request: a PAC
// script or auto-detection first, else the named proxy; none leaves the
// session's own.
void applyUserProxy(HINTERNET request, const std::string& url, int timeoutMs) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) return;
  bool set = false;
  if (ie.fAutoDetect || ie.lpszAutoConfigUrl) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (ie.fAutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (ie.lpszAutoConfigUrl) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    }
    options.fAutoLogonIfChallenged = TRUE;
    // The lookup blocks, so it runs on a synchronous session of its own,
    // within the exchange's time.
    Internet lookup(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    WINHTTP_PROXY_INFO found{};
    const std::wstring wide = platform::windows::widen(url);
    if (lookup && ::WinHttpSetTimeouts(lookup.get(), timeoutMs, timeoutMs, timeoutMs, timeoutMs) &&
        ::WinHttpGetProxyForUrl(lookup.get(), wide.c_str(), &options, &found)) {
      set = ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &found, sizeof found);
      if (found.lpszProxy) ::GlobalFree(found.lpszProxy);
      if (found.lpszProxyBypass) ::GlobalFree(found.lpszProxyBypass);
    }
  }
  if (!set && ie.lpszProxy) {
    WINHTTP_PROXY_INFO named{WINHTTP_ACCESS_TYPE_NAMED_PROXY, ie.lpszProxy, ie.lpszProxyBypass};
    ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &named, sizeof named);
  }
  for (LPWSTR text : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass}) {
    if (text) ::GlobalFree(text);
  }
}

// The parts of an absolute http or https URL.
struct Url {
  std::wstring scheme;  // lower case
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring target;  // path and query
  bool secure = false;
  bool ok = false;
};

Url crack(const std::string& text) {
  Url u;
  const std::wstring wide = platform::windows::widen(http::withoutFragment(text));
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c)) return u;
  u.scheme.assign(c.lpszScheme, c.dwSchemeLength);
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(), ::towlower);
  u.host.assign(c.lpszHostName, c.dwHostNameLength);
  std::transform(u.host.begin(), u.host.end(), u.host.begin(), ::towlower);
  u.port = c.nPort;
  u.target.assign(c.lpszUrlPath, c.dwUrlPathLength);
  u.target.append(c.lpszExtraInfo ? std::wstring(c.lpszExtraInfo, c.dwExtraInfoLength) : std::wstring());
  if (u.target.empty()) u.target = L"/";
  u.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  u.ok = !u.host.empty();
  return u;
}

// Scheme, host and port, as the credential rule compares them.
std::wstring originOf(const Url& u) {
  return u.ok ? u.scheme + L" " + u.host + L" " + std::to_wstring(u.port) : std::wstring();
}

// A Location value made absolute against the URL it came from.
std::string resolveLocation(const std::string& base, const std::string& location) {
  const size_t schemeEnd = location.find("://");
  const size_t firstSlash = location.find('/');
  if (schemeEnd != std::string::npos && schemeEnd < firstSlash) return location;
  const size_t baseScheme = base.find("://");
  if (baseScheme == std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return base.substr(0, baseScheme + 1) + location;
  const size_t pathStart = base.find('/', baseScheme + 3);
  const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  if (!location.empty() && location.front() == '/') return origin + location;
  std::string dir = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  dir = dir.substr(0, dir.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + location;
}

// The headers that go out, one "Name: value\r\n" each, in the caller's order.
std::wstring headerBlock(const std::vector<Header>& all, bool withCredentials) {
  std::wstring out;
  for (const Header& h : all) {
    if (h.credential && !withCredentials) continue;
    out += platform::windows::widen(h.name) + L": " + platform::windows::widen(h.value) + L"\r\n";
  }
  return out;
}

std::wstring queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring out(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  out.resize(size / sizeof(wchar_t));
  return out;
}

// One exchange's state across its hops.
class Exchange {
 public:
  Exchange(const Request& request, const BodySink& sink, const CancelCheck& cancel)
      : request_(request), sink_(sink), cancel_(cancel), deadline_(Clock::now() + request.timeout) {}

  Result<Response> run();

 private:
  enum class Wait { Done, Cancelled, TimedOut, Silent };

  // Waits for the pending step of `handle`; on a stop, the deadline or the
  // silence limit the handle is closed, which ends the step. `arrives`: the
  // step completes only once something came from the server.
  Wait await(RequestHandle& handle, bool arrives);
  bool timedOut() const { return request_.timeout.count() > 0 && Clock::now() >= deadline_; }
  bool silent() const {
    return request_.idleTimeout.count() > 0 && Clock::now() - lastArrival_ >= request_.idleTimeout;
  }
  Error timeoutError() const {
    return Error(qv::format("Operation timed out after %d milliseconds", request_.timeout.count()));
  }
  Error silenceError() const { return Error(silenceText(request_.idleTimeout, received_)); }
  Error systemError(DWORD code, const Url& url, DWORD secureFlags = 0) const;
  // Records why a step did not complete; true when the exchange ends there.
  // `done` is read only for a completed step: once a wait closed the handle
  // the completion record is no longer ours.
  bool ended(Wait w, const Completion& done, const Url& url);

  const Request& request_;
  const BodySink& sink_;
  const CancelCheck& cancel_;
  const Clock::time_point deadline_;
  Clock::time_point lastArrival_ = Clock::now();
  std::int64_t received_ = 0;  // body bytes of the final reply
  Result<Response> result_;
};

Exchange::Wait Exchange::await(RequestHandle& handle, bool arrives) {
  Completion& c = handle.completion();
  std::unique_lock lock(c.mu);
  for (;;) {
    if (c.done) {
      c.done = false;
      if (arrives && c.error == 0) lastArrival_ = Clock::now();
      return Wait::Done;
    }
    const Wait over = cancel_ && cancel_() ? Wait::Cancelled
                      : timedOut()         ? Wait::TimedOut
                      : silent()           ? Wait::Silent
                                           : Wait::Done;
    if (over != Wait::Done) {
      lock.unlock();
      handle.close();
      return over;
    }
    c.cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// The certificate check that a specific secure-failure code stands for.
DWORD certificateCheckOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_INVALID_CA: return http::cert::UntrustedAuthority;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return http::cert::OutOfDate;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return http::cert::WrongName;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return http::cert::Revoked;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return http::cert::RevocationUnknown;
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return http::cert::Invalid;
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return http::cert::WrongUsage;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return http::cert::ChannelError;
    default: return 0;
  }
}

Error Exchange::systemError(DWORD code, const Url& url, DWORD secureFlags) const {
  const std::string host = platform::windows::narrow(url.host);
  if (code == ERROR_WINHTTP_SECURE_FAILURE || certificateCheckOf(code)) {
    // Which check failed, as libcurl says it; the system's text when no flag is known.
    std::string text = http::certificateFailureText(secureFlags | certificateCheckOf(code), host);
    return Error(text.empty() ? platform::windows::errorText(code) : text);
  }
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error("Could not resolve host: " + host);
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error(qv::format("Failed to connect to %s port %d: Connection refused", host, url.port));
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      // WinHTTP's own step limit, which is the silence limit while the whole one has time left.
      return request_.idleTimeout.count() > 0 && !timedOut() ? silenceError() : timeoutError();
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return Error("Recv failure: Connection was reset");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error("Weird server reply");
    default:
      return Error(platform::windows::errorText(code));
  }
}

bool Exchange::ended(Wait w, const Completion& done, const Url& url) {
  if (w == Wait::Cancelled) {
    result_.value.cancelled = true;
    result_.err = Error("Operation was aborted by an application callback");
    return true;
  }
  if (w == Wait::TimedOut) {
    result_.err = timeoutError();
    return true;
  }
  if (w == Wait::Silent) {
    result_.err = silenceError();
    return true;
  }
  if (done.error) result_.err = systemError(done.error, url, done.secureFlags);
  return done.error != 0;
}

Result<Response> Exchange::run() {
  if (Error bad = requestProblem(request_)) {
    result_.err = std::move(bad);
    return result_;
  }
  // The pool's session, whose connections outlive the exchange, or one of its own.
  Session own;
  SessionView session;
  DWORD openError = 0;
  if (request_.connections) {
    session = request_.connections->state().session(openError);
  } else {
    own = openSession();
    if (!own.handle) openError = ::GetLastError();
    session = {own.handle.get(), own.automatic};
  }
  if (!session.handle) {
    result_.err = Error(platform::windows::errorText(openError));
    return result_;
  }

  const Url home = crack(request_.url);
  std::string url = request_.url;
  std::string method = request_.method;
  bool withBody = !(request_.method == "GET" && !request_.body) && request_.method != "HEAD";
  bool credentials = true;
  for (long hop = 0;; ++hop) {
    if (hop > 0 && cancel_ && cancel_()) {
      result_.value.cancelled = true;
      result_.err = Error("Operation was aborted by an application callback");
      break;
    }
    if (timedOut()) {
      result_.err = timeoutError();
      break;
    }
    const Url target = crack(url);
    if (!target.ok) {
      result_.err = Error("URL using bad/illegal format or missing URL");
      break;
    }
    if (target.scheme != L"http" && target.scheme != L"https") {
      result_.err = Error("Protocol \"" + platform::windows::narrow(target.scheme) + "\" not supported");
      break;
    }
    credentials = credentials && home.ok && originOf(target) == originOf(home);

    Internet connection(::WinHttpConnect(session.handle, target.host.c_str(), target.port, 0));
    if (!connection) {
      result_.err = systemError(::GetLastError(), target);
      break;
    }
    const std::wstring verb = platform::windows::widen(method);
    RequestHandle req(::WinHttpOpenRequest(connection.get(), verb.c_str(), target.target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                               (target.secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!req.get()) {
      result_.err = systemError(::GetLastError(), target);
      break;
    }
    // WinHTTP's own limits as a backstop: no single step outlives the
    // exchange, nor waits longer than the silence limit.
    int wholeLimitMs = 0;  // none
    if (request_.timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      wholeLimitMs = static_cast<int>(std::max<long long>(1, left));
    }
    int stepLimitMs = wholeLimitMs;
    if (request_.idleTimeout.count() > 0) {
      const int idleMs = static_cast<int>(std::clamp<long long>(request_.idleTimeout.count(), 1, INT_MAX));
      stepLimitMs = stepLimitMs > 0 ? std::min(stepLimitMs, idleMs) : idleMs;
    }
    if (stepLimitMs > 0) ::WinHttpSetTimeouts(req.get(), wholeLimitMs, stepLimitMs, stepLimitMs, stepLimitMs);
    if (!session.automatic) applyUserProxy(req.get(), std::string(http::withoutFragment(url)), stepLimitMs);
    // Nothing of WinHTTP's own: no cookies, no redirects, no log-in dialogs.
    // Without a pool the connection is closed after the reply: some WinHTTPs
    // (Wine's) keep idle connections for the whole process, not the session.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION |
                     (request_.connections ? 0 : WINHTTP_DISABLE_KEEP_ALIVE);
    ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    Completion& done = req.completion();

    const std::wstring headers = headerBlock(request_.headers, credentials);
    static const std::string noBody;
    done.body = withBody && request_.body ? *request_.body : noBody;
    const std::string& body = done.body;
    LPVOID data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    const DWORD length = static_cast<DWORD>(body.size());
    Wait w = Wait::Done;
    lastArrival_ = Clock::now();  // the silence is counted from each hop's start
    if (!::WinHttpSendRequest(req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()), data, length, length, 0)) {
      done.error = ::GetLastError();
    } else {
      w = await(req, false);
    }
    if (w == Wait::Done && done.error == 0) {
      if (!::WinHttpReceiveResponse(req.get(), nullptr)) {
        done.error = ::GetLastError();
      } else {
        w = await(req, true);
      }
    }
    if (ended(w, done, target)) break;

    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    result_.value.status = static_cast<long>(status);
    const std::wstring lengthText = queryText(req.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    result_.value.contentLength = lengthText.empty() ? -1 : std::wcstoll(lengthText.c_str(), nullptr, 10);
    std::wstring location = queryText(req.get(), WINHTTP_QUERY_LOCATION);
    location.erase(0, location.find_first_not_of(L" \t"));
    location.erase(location.find_last_not_of(L" \t") + 1);

    // A 3xx with a non-empty Location is a redirect, as libcurl decides.
    if (status >= 300 && status < 400 && !location.empty()) {
      if (request_.maxRedirects >= 0 && hop >= request_.maxRedirects) {
        result_.err = Error(qv::format("Maximum (%d) redirects followed", request_.maxRedirects));
        break;
      }
      if (withBody && (status == 301 || status == 302 || status == 303)) {
        // As browsers do: the next request is a GET without the body.
        method = "GET";
        withBody = false;
      }
      url = resolveLocation(url, platform::windows::narrow(location));
      continue;
    }
    if (request_.headersOnly) break;

    // The body, chunk by chunk into the sink.
    ResponseHead head{result_.value.status, result_.value.contentLength};
    head.etag = platform::windows::narrow(queryText(req.get(), WINHTTP_QUERY_ETAG));
    head.lastModified = platform::windows::narrow(queryText(req.get(), WINHTTP_QUERY_LAST_MODIFIED));
    if (status == 206) {
      head.rangeFirst = contentRangeFirst(platform::windows::narrow(queryText(req.get(), WINHTTP_QUERY_CONTENT_RANGE)));
    }
    std::string& buf = done.buffer;
    buf.assign(std::max<std::size_t>(request_.bufferSize, 1024), '\0');
    for (;;) {
      // Ask what is there first and read only that: a read larger than what
      // has arrived may wait for the rest inside the call, where neither the
      // cancel check nor the deadline can end it.
      if (!::WinHttpQueryDataAvailable(req.get(), nullptr)) {
        done.error = ::GetLastError();
      } else {
        w = await(req, true);
      }
      if (w == Wait::Done && done.error == 0 && done.bytes > 0) {
        const DWORD want = std::min<DWORD>(done.bytes, static_cast<DWORD>(buf.size()));
        if (!::WinHttpReadData(req.get(), buf.data(), want, nullptr)) {
          done.error = ::GetLastError();
        } else {
          w = await(req, true);
        }
      }
      if (ended(w, done, target)) break;
      if (done.bytes == 0) {
        if (head.contentLength >= 0 && received_ < head.contentLength) {
          result_.err = Error(qv::format("transfer closed with %d bytes remaining to read",
                                         head.contentLength - received_));
        }
        break;
      }
      received_ += done.bytes;
      if (sink_ && !sink_(std::string_view(buf.data(), done.bytes), head)) {
        result_.value.sinkStopped = true;
        result_.err = Error("Failure writing output to destination");
        break;
      }
      // The sink's own time (a slow disk) is not the server's silence.
      lastArrival_ = Clock::now();
    }
    break;
  }
  return result_;
}

}  // namespace

// Redirects are followed here, not by WinHTTP, so the key and the token go
// out only while the exchange stays on the origin it started at.
Result<Response> perform(const Request& request, const BodySink& sink, const CancelCheck& cancel) {
  return Exchange(request, sink, cancel).run();
}

}  // namespace qv::http
