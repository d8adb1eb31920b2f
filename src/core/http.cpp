#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace qv::http {

namespace {

void globalInit() {
  // curl_global_init is not thread-safe; run it once before any handle exists.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const CancelCheck* cancel = nullptr;
  ResponseHead head;
  bool headKnown = false;
  bool cancelled = false;
  bool sinkStopped = false;
  bool headersOnly = false;
  bool sawLocation = false;
  bool stoppedAfterHead = false;
};

// Sees every header line of every reply, redirects and interim replies included.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    t->sawLocation = false;
    return n;
  }
  if (line.size() >= 9 && std::equal(line.begin(), line.begin() + 9, "location:", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    t->sawLocation = true;
    return n;
  }
  if (t->headersOnly && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    const bool redirect = status >= 300 && status < 400 && t->sawLocation;
    if (!interim && !redirect) {
      t->stoppedAfterHead = true;
      return 0;  // ends the transfer before the body
    }
  }
  return n;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->headKnown) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->head.contentLength = length;
    t->headKnown = true;
  }
  if (t->sink && *t->sink && !(*t->sink)(std::string_view(data, n), t->head)) {
    t->sinkStopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && *t->cancel && (*t->cancel)()) {
    t->cancelled = true;
    return 1;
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

}  // namespace

CancelCheck cancelWhen(std::stop_token token) {
  return [token] { return token.stop_requested(); };
}

Result<Response> perform(const Request& request, const BodySink& sink, const CancelCheck& cancel) {
  globalInit();
  Result<Response> result;
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) {
    result.err = Error(curl_easy_strerror(CURLE_FAILED_INIT));
    return result;
  }
  CURL* c = curl.get();

  // Our headers first, then blanks that remove what libcurl would add itself.
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& h : request.headers) {
    // "Name;" is libcurl's spelling of a header with an empty value.
    append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!hasHeader(request.headers, name)) append(std::string(name) + ":");
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  Transfer t;
  t.curl = c;
  t.sink = &sink;
  t.cancel = &cancel;
  t.headersOnly = request.headersOnly;
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // ignore proxy variables of the environment
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.maxRedirects);
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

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
  }

  const CURLcode code = curl_easy_perform(c);

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.value.status);
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  result.value.contentLength = length;
  result.value.cancelled = t.cancelled;
  result.value.sinkStopped = t.sinkStopped;
  if (code != CURLE_OK && !t.stoppedAfterHead) {
    result.err = Error(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code)));
  }
  return result;
}

Result<TextResponse> fetchText(const Request& request, const CancelCheck& cancel) {
  Result<TextResponse> result;
  auto r = perform(
      request,
      [&](std::string_view chunk, const ResponseHead&) {
        result.value.body.append(chunk);
        return true;
      },
      cancel);
  result.value.status = r.value.status;
  result.value.contentLength = r.value.contentLength;
  result.err = r.err;
  return result;
}

}  // namespace qv::http
