// Reading a raw request head into a record, shared by the fake server's
// transports.
#pragma once

#include <string>

#include "fakes/fake_server.hpp"

namespace qv::fakes {

// Parses "line CRLF headers CRLF CRLF" into method, target, path, query and
// headers (names as sent, values trimmed of blanks).
void parseRequestHead(const std::string& head, RecordedRequest& out);

}  // namespace qv::fakes
