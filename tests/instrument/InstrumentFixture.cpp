/*
 * Holds the steps shared by the instrument tests: plugging in, rebooting, sending a whole image
 * and picking out results. Each step sends through the tool's end and then has the link deliver,
 * so replies are recorded before the next step reads them.
 */
#include "tests/instrument/InstrumentFixture.h"

#include "firmware/EmbeddedFirmware.h"
#include "port/Sum16.h"

#include <algorithm>

namespace VelaTest {

void InstrumentTest::Start(const Instrument::SInstrumentConfig& config) {
    // Replaces an instrument from an earlier Start, if there is one.
    instrument.emplace(link, config);
    instrument->Plug();
}

void InstrumentTest::Reboot(int mode) {
    control.Reboot(mode);
    link.DeliverAll();
    // The request must have been delivered by now, or there would be no reboot to complete.
    instrument->CompleteReboot();
}

void InstrumentTest::SendImage(const std::vector<uint8_t>& image, uint16_t sumError) {
    SendImageThrough(
        transfer, image, static_cast<uint32_t>(link.Host().MaxMessageSize()),
        [this] { link.DeliverAll(); }, sumError);
}

void SendImageThrough(CToolTransfer& transfer, const std::vector<uint8_t>& image,
                      uint32_t frameSize, const std::function<void()>& exchange,
                      uint16_t sumError) {
    transfer.QueryInfo();
    exchange();
    // Refers into transfer.infos, so no further info query may be answered while it is in use.
    const Tarn::Protocol::IT::InfoTable::Entry& flash = transfer.infos.back().tables[0].entries[0];
    const auto size = static_cast<uint32_t>(image.size());
    // Rounds up to whole blocks: 600 bytes with blocks of 256 erase blocks 0, 1 and 2.
    for (uint32_t block = 0; block * flash.blockSize < size; ++block) {
        transfer.Erase(block);
        exchange();
    }
    transfer.Begin(flash.address, size);
    exchange();
    const uint32_t blockSize = frameSize - Tarn::Port::kFrameHeaderSize -
                               Tarn::Protocol::IT::kBlockLengthSize - Tarn::Port::kFrameTrailerSize;
    for (uint32_t offset = 0; offset < size; offset += blockSize) {
        transfer.Data(image.data() + offset, std::min(blockSize, size - offset));
        exchange();
    }
    // The cast keeps the low 16 bits, so the sum wraps.
    transfer.End(static_cast<uint16_t>(Sum16(image.data(), size, 0) + sumError));
    exchange();
}

std::vector<uint32_t> InstrumentTest::ResultsOf(uint32_t id) const {
    std::vector<uint32_t> results;
    for (const SAck& ack : transfer.acks) {
        if (ack.id == id) {
            results.push_back(ack.result);
        }
    }
    return results;
}

std::vector<uint8_t> EmbeddedContainer() {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    return std::vector<uint8_t>(firmware.data, firmware.data + firmware.size);
}

} // namespace VelaTest
