// Dotted version numbers ("3.5.10") compared part by part as numbers, so
// that 3.5.10 is newer than 3.5.9.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qv::version {

// The numbers of a dotted version: one or more parts of 1 to 9 digits
// joined by single dots. Anything else (blanks, letters, a leading or
// doubled dot) is no version.
std::optional<std::vector<unsigned long>> parse(std::string_view text);

// Negative, zero or positive as a is older than, the same as or newer than
// b; missing trailing parts count as 0 (3.5 is 3.5.0).
int compare(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b);

// Whether candidate is a version newer than current; false when either
// text is not a version.
bool isNewer(std::string_view candidate, std::string_view current);

}  // namespace qv::version
