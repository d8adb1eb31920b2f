/*
 * Holds the parts of an HTTP exchange that are independent of the network library: request checks,
 * Content-Range parsing and error wording. The libcurl perform calls requestProblem before it
 * takes a handle, and its header callback uses contentRangeFirst to learn where a partial body
 * starts. fetchText sits on top of perform and gathers the chunks into one string. No state is
 * kept here between calls.
 */
#include "core/http.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/control_escape.hpp"
#include "core/format.hpp"

namespace qv::http {

namespace {

// A header line that would not stay one line: CR or LF would let a value
// (a session token from the page) add headers of its own, and a NUL would
// end it early. Other controls but the tab are not allowed in a field either.
bool badHeaderText(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative without this cast and be
    // refused as controls.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

}  // namespace

CancelCheck cancelWhen(std::stop_token token) {
  // The closure holds its own copy of the token, so it may outlive the caller's.
  return [token] { return token.stop_requested(); };
}

Error requestProblem(const Request& request) {
  // The address goes into the request line and the Host header: the same rule.
  if (badHeaderText(request.url) || request.url.find('\t') != std::string::npos) {
    return Error("주소에 쓸 수 없는 문자가 있습니다: " + escapeControls(request.url));
  }
  for (const Header& h : request.headers) {
    if (badHeaderText(h.name) || badHeaderText(h.value) || h.name.find_first_of(": ") != std::string::npos) {
      // Only the name is quoted: the value may be a credential.
      return Error("헤더에 쓸 수 없는 문자가 있습니다: " + escapeControls(h.name));
    }
  }
  return {};
}

std::string silenceText(std::chrono::milliseconds limit, std::int64_t received) {
  return qv::format("Operation timed out: nothing received for %d milliseconds (%d bytes received)", limit.count(),
                    received);
}

std::int64_t contentRangeFirst(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && (blank(value.back()) || value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  constexpr std::string_view unit = "bytes ";
  // The size check comes first, so the comparison cannot read past the end; a bare unit without a
  // range is refused too.
  if (value.size() <= unit.size() || !std::equal(unit.begin(), unit.end(), value.begin(), [](char a, char b) {
        return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
      })) {
    return -1;
  }
  value.remove_prefix(unit.size());
  // first "-" last "/" (complete | "*"), each a run of digits
  const auto number = [&value](std::int64_t& out) {
    std::size_t i = 0;
    out = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
      // Checked before multiplying, so out * 10 + 9 still fits; the last few values below
      // INT64_MAX are refused as well.
      if (out > (INT64_MAX - 9) / 10) return false;
      out = out * 10 + (value[i] - '0');
      ++i;
    }
    if (i == 0) return false;
    value.remove_prefix(i);
    return true;
  };
  std::int64_t first = 0, last = 0, complete = 0;
  if (!number(first) || value.empty() || value.front() != '-') return -1;
  value.remove_prefix(1);
  if (!number(last) || last < first || value.empty() || value.front() != '/') return -1;
  value.remove_prefix(1);
  if (value == "*") return first;
  // Positions count from 0, so last must stay below complete: "bytes 100-199/200" gives 100, while
  // "bytes 100-199/199" gives -1.
  if (!number(complete) || !value.empty() || last >= complete) return -1;
  return first;
}

// Without a "#", find gives npos and the whole address stays. The result points into the caller's
// string.
std::string_view withoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

std::string certificateFailureText(std::uint32_t problems, std::string_view host) {
  const struct {
    std::uint32_t bit;
    std::string text;
  } checks[] = {
      {cert::UntrustedAuthority, "unable to get local issuer certificate (the issuer is not trusted)"},
      {cert::OutOfDate, "certificate has expired or is not yet valid"},
      {cert::WrongName, "certificate subject name does not match target host name '" + std::string(host) + "'"},
      {cert::Revoked, "certificate revoked"},
      {cert::RevocationUnknown, "unable to get certificate revocation status"},
      {cert::Invalid, "certificate is not valid"},
      {cert::WrongUsage, "certificate is not meant for server authentication"},
      {cert::ChannelError, "secure channel error"},
  };
  std::string out;
  // Texts follow the table's order, not the bit order: 0x28 names the untrusted issuer, then the
  // expiry.
  for (const auto& c : checks) {
    if (!(problems & c.bit)) continue;
    out += out.empty() ? "SSL certificate problem: " : ", ";
    out += c.text;
  }
  return out;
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
  // Copied on failure too, so a broken transfer returns its error beside the body received so far.
  result.value.status = r.value.status;
  result.value.contentLength = r.value.contentLength;
  result.err = r.err;
  return result;
}

}  // namespace qv::http
