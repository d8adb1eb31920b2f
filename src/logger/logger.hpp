// The launcher's daily log file: "Logs/launcher_YYYY-MM-DD.log" beside the
// executable, one line per call, written whole under one lock. Before Init (or
// when Init could not open the file) lines go to standard error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.hpp"

namespace qv::logger {

// Opens the log file in "<folder>/Logs". Silent on failure.
void Init(const std::filesystem::path& folder);
// Closes the log file; later lines are lost.
void Close();
// Full name of the open log file; empty when none is open.
std::filesystem::path FileName();
// From now on, what this process and the processes it starts write to
// standard error (libraries, the web view's helper processes) lands in the
// log file, a line at a time, as messages of another component. Only while
// the file is open; false when it is not or the redirection failed.
bool captureStandardError();

enum class Level { Info, Warn, Error };
// The eight-character tag of a level: "[INFO]  ", "[WARN]  ", "[ERROR] ".
std::string_view tag(Level level);
// Writes one already formatted message at a level. Control characters in
// it are escaped (see core/control_escape.hpp), so one call is one line.
void write(Level level, std::string_view message);
// Writes a message of another component: header, no level tag. The message
// is cut after TextLimit bytes and escaped like a message of write.
void writeRaw(std::string_view message);

// The most bytes of one outside text (an argument of Info, Warn or Error, or
// a message of writeRaw) that reach the file; the rest becomes "…".
inline constexpr std::size_t TextLimit = 1024;

// The format filled with the arguments, each cut after TextLimit bytes: the
// arguments are where outside texts (paths, names, server texts) come in.
std::string formatLine(std::string_view fmt, std::vector<FormatArg> args);

template <typename... Args>
void Info(std::string_view fmt, const Args&... args) {
  write(Level::Info, formatLine(fmt, {FormatArg(args)...}));
}
template <typename... Args>
void Warn(std::string_view fmt, const Args&... args) {
  write(Level::Warn, formatLine(fmt, {FormatArg(args)...}));
}
template <typename... Args>
void Error(std::string_view fmt, const Args&... args) {
  write(Level::Error, formatLine(fmt, {FormatArg(args)...}));
}

}  // namespace qv::logger
