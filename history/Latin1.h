// Device and status texts are the toolkit's 8-bit strings (a device text keeps the low byte of
// each UTF-16 unit): Latin-1. JSON carries UTF-8 only.
#pragma once

#include <string>

namespace History {

// Every byte taken as the Latin-1 character of that number.
std::string Latin1ToUtf8(const std::string& latin1);

} // namespace History
