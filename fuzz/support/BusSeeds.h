// The seeds that one recorded update over the virtual bus gives the bus and USB fuzzers.
#pragma once

#include "fuzz/support/BusRecorder.h"

#include <string>
#include <vector>

namespace Fuzz {

struct SSeed {
    std::string fuzzer;
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// For each connection: the host's bytes (BusDeviceFuzz, cut after the last whole record within
// a bound), the host's calls with the device's bytes after each (BusHostFuzz), the bulk IN
// transfers it received (UsbPortFramesFuzz); and each string descriptor read
// (StringDescriptorFuzz). Connections that carried nothing are left out.
std::vector<SSeed> BusSeeds(const std::vector<std::vector<SBusPiece>>& connections);

} // namespace Fuzz
