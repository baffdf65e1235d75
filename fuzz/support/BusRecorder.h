// What the seed recorder keeps of a whole update over the virtual bus: every connection's bytes
// each way, in the order they went, as the tool's own sendmsg and recv calls moved them. The calls
// are caught with the linker's --wrap, in the seed recorder alone.
#pragma once

#include <cstdint>
#include <vector>

namespace Fuzz {

// A piece of one connection's traffic.
struct SBusPiece {
    bool toDevice;
    std::vector<std::uint8_t> bytes;
};

// The pieces of each connection the tool made on a Unix-domain socket, in the order connected.
// Thread: any; the recording stops when this returns.
std::vector<std::vector<SBusPiece>> TakeBusRecording();
// Starts recording connections made from now on. Thread: any.
void StartBusRecording();

} // namespace Fuzz
