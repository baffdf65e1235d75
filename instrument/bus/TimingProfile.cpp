#include "instrument/bus/TimingProfile.h"

#include <array>

namespace Instrument {

namespace {

using std::chrono::milliseconds;

constexpr Duration kSecond = std::chrono::seconds(1);

// Full speed moves at most 19 bulk packets of 64 bytes per 1 ms frame, high speed 13 of 512 per
// 125 µs micro-frame; a full-speed device answers in the next frame, a high-speed one in the next
// micro-frame. Erasing and restarting are the instrument's own.
const std::array<STimingProfile, 3> kProfiles{{
    {"instant", 0, Duration(0), Duration(0), kMinRebootTime},
    {"full-speed", 1216000, milliseconds(1), milliseconds(120), milliseconds(3000)},
    {"high-speed", 53248000, Duration(125), milliseconds(120), milliseconds(3000)},
}};

} // namespace

Duration STimingProfile::LinkTime(uint32_t count) const {
    if (bytesPerSecond == 0) {
        return Duration(0);
    }
    return Duration(static_cast<int64_t>(count) * kSecond.count() / bytesPerSecond);
}

std::optional<STimingProfile> FindTimingProfile(const std::string& name) {
    for (const STimingProfile& profile : kProfiles) {
        if (name == profile.name) {
            return profile;
        }
    }
    return std::nullopt;
}

STimingProfile DefaultTimingProfile() {
    return kProfiles[1];
}

} // namespace Instrument
