/*
 * Picks numbers out of the log text by searching for the fixed words before them.
 */
#include "bench/bus/InstrumentLog.h"

#include <cstdlib>

namespace VelaBench {

namespace {

constexpr const char kLinkField[] = ": link ";
constexpr const char kModelledField[] = ", modelled ";

} // namespace

std::optional<uint32_t> LinkBytesPerSecond(const std::string& log) {
    const size_t profile = log.find(" profile ");
    // With no profile, the search starts at npos and finds nothing.
    const size_t field = log.find(kLinkField, profile);
    if (profile == std::string::npos || field == std::string::npos) {
        return std::nullopt;
    }
    // The size less its terminating null is 7, so ": link 5000" is read from the 5.
    return static_cast<uint32_t>(
        std::strtoul(log.c_str() + field + sizeof kLinkField - 1, nullptr, 10));
}

double LastModelledSeconds(const std::string& log) {
    const size_t field = log.rfind(kModelledField);
    if (field == std::string::npos) {
        return 0;
    }
    return std::strtod(log.c_str() + field + sizeof kModelledField - 1, nullptr);
}

} // namespace VelaBench
