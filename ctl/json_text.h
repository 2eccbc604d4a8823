// JSON text that dspctl writes: a string quoted and escaped (RFC 8259), for every command's --json output and
// the backups.
#pragma once

#include <string>

namespace json {

// text in double quotes, with '"', '\' and control characters escaped.
std::string Quoted(const std::string& text);

}  // namespace json
