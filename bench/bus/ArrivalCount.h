// How often data arrived for this process on a socket: its receive calls that returned bytes,
// caught with the linker's --wrap of recv in vela-update-loop alone. Each arrival is a moment at
// which a waiting host must be woken; records that arrive together count once.
#pragma once

#include <cstdint>

namespace VelaBench {

// Arrivals so far. Thread: any.
int64_t Arrivals();

} // namespace VelaBench
