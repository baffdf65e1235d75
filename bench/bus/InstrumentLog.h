// What vela-instrument's event lines tell of its own time: the link rate of its timing profile
// and the time it has modelled so far, shown with each attach and each message it hands out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace VelaBench {

// The profile's link rate in bytes per second (0 for the instant profile); none when the log has
// no profile line. Thread: any. Errors: none.
std::optional<uint32_t> LinkBytesPerSecond(const std::string& log);
// The modelled seconds shown last; 0 before they are first shown.
double LastModelledSeconds(const std::string& log);

} // namespace VelaBench
