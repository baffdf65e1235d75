// A link with the tool's end built by hand on the host end and a virtual instrument on the
// device end.
#pragma once

#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"
#include "tests/instrument/ToolSide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace VelaTest {

class InstrumentTest : public testing::Test {
protected:
    // Builds the instrument from the configuration and plugs it in.
    void Start(const Instrument::SInstrumentConfig& config = {});
    // Asks for a reboot into the mode, lets the instrument take it, and completes the reboot.
    void Reboot(int mode);
    // Sends the image as the transfer client does, to the address and erase block size that the
    // instrument reports: the erases it needs, begin, blocks as large as a frame allows, and end
    // with the image's byte sum plus sumError; then delivers everything.
    void SendImage(const std::vector<uint8_t>& image, uint16_t sumError = 0);
    // The results of the acknowledgements of one message id, in order.
    std::vector<uint32_t> ResultsOf(uint32_t id) const;

    Tarn::Port::CLoopbackLink link;
    CToolControl control{link.Host()};
    CToolTransfer transfer{link.Host()};
    CToolDisplay display{link.Host()};
    std::optional<Instrument::CVirtualInstrument> instrument;
};

// Sends the image as the transfer client does, to the address and erase block size that the
// instrument reports: the erases it needs, begin, blocks as large as a frame of frameSize bytes
// allows, and end with the image's byte sum plus sumError. exchange runs after each request: it
// delivers what was sent and the replies.
void SendImageThrough(CToolTransfer& transfer, const std::vector<uint8_t>& image,
                      uint32_t frameSize, const std::function<void()>& exchange,
                      uint16_t sumError = 0);

// The firmware container linked into the tool.
std::vector<uint8_t> EmbeddedContainer();

} // namespace VelaTest
