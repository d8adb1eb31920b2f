#include "platform/windows_text/command_line.hpp"

#include <algorithm>

namespace qv::platform::windows {
namespace {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

std::uint32_t creationFlags(bool noWindow) { return noWindow ? CreateNoWindow : 0; }

std::string quoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  const bool blank = arg.find_first_of(" \t") != std::string_view::npos;
  const bool special = arg.find_first_of("\"\\") != std::string_view::npos;
  if (!blank && !special) return std::string(arg);
  if (!special) return "\"" + std::string(arg) + "\"";

  std::string out;
  if (blank) out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      if (c == '"') out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out += c;
  }
  if (blank) {
    out.append(slashes, '\\');  // so the closing quote is not escaped
    out += '"';
  }
  return out;
}

std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out = quoteArgument(program);
  for (const auto& a : args) {
    out += ' ';
    out += quoteArgument(a);
  }
  return out;
}

std::vector<std::string> tasklistArguments(std::string_view image) {
  return {"/FI", "IMAGENAME eq " + std::string(image)};
}

bool tasklistShowsImage(std::string_view output, std::string_view image) {
  return lowerAscii(output).find(lowerAscii(image)) != std::string::npos;
}

std::vector<std::string> taskkillArguments(std::string_view image) { return {"/F", "/IM", std::string(image)}; }

}  // namespace qv::platform::windows
