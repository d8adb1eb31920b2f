// The system calls under the log: the file and standard error. POSIX in
// log_file_posix.cpp, Windows in log_file_win32.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qv::logger::sys {

// Standard error's descriptor.
int standardError();
// The file opened for appending, created when missing; -1 when it cannot be
// opened, is a link, or is not a regular file (never waits on a FIFO or
// device).
int openLog(const std::filesystem::path& file);
// Writes all of `text`, retrying short writes; gives up on an error.
void writeAll(int fd, std::string_view text);
void closeLog(int fd);
// Up to `size` bytes; 0 at the end, negative on an error.
long readSome(int fd, char* buf, std::size_t size);
// Points standard error at a new pipe and gives the pipe's read end, or -1.
// Programs started later write into it too.
int redirectStandardError();

}  // namespace qv::logger::sys
