// What a person sees of the virtual USB bus: the devices attached to it.
#pragma once

#include <cstdio>
#include <string>

namespace Instrument {

// Writes one line per device socket in the bus directory: its name, the role of its interface
// class, and whether it answers (accepts a connection; it is closed at once, without a record,
// as the bus allows). Returns 0, or 1 with the reason on standard error when the directory is
// not a private bus. Thread: any. Errors: as returned.
int ListBus(const std::string& directory, FILE* out);

} // namespace Instrument
