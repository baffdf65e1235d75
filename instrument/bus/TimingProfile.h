// How fast the instrument feels on the bus: its link speed, how long it takes to answer, to erase
// a flash block and to restart.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace Instrument {

using Duration = std::chrono::microseconds;

// A restart is never shorter: a host that rescans 250 ms after a change must see the instrument
// gone.
constexpr Duration kMinRebootTime = std::chrono::milliseconds(600);

struct STimingProfile {
    const char* name;
    uint32_t bytesPerSecond; // bulk data rate; 0 moves data at once
    Duration replyLatency;   // from taking a request to having its reply ready
    Duration eraseTime;      // per erased flash block
    Duration rebootTime;     // away from the bus while restarting

    // The time the link takes to move count bytes of bulk data.
    Duration LinkTime(uint32_t count) const;
};

// The profile of the given name: "instant", "full-speed" or "high-speed"; none for another name.
// Thread: any. Errors: none.
std::optional<STimingProfile> FindTimingProfile(const std::string& name);
// What a real instrument feels like: a full-speed link.
STimingProfile DefaultTimingProfile();

} // namespace Instrument
