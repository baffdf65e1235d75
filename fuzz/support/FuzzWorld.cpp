#include "fuzz/support/FuzzWorld.h"

#include "tools/cab/Builder.h"
#include "tools/cab/Description.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <wx/init.h>
#include <wx/utils.h>

// The transfer client gives the instrument 50 ms of real time after erasing; a fuzzed update
// does not wait, so that inputs reaching past the erase run as fast as the others.
void wxMilliSleep(unsigned long) {}

namespace Fuzz {

namespace {

constexpr std::uint16_t kCarriedVersion = 120;
constexpr const char* kContainerDescription =
    "image version=120 build=226 format=1\n"
    "section tag=SRA0 address=0x20000000 size=203 seed=1\n"
    "section tag=CODE address=0x30000400 size=6000 seed=2 packed\n"
    "section tag=SRA1 address=0x20000800 size=35 seed=3\n"
    "image version=38 build=56 format=1\n"
    "section tag=CODE address=0x30000400 size=3000 seed=4 packed\n";

// Small frames and a small flash, so that the container travels in several data blocks and
// erasing it takes a few blocks.
Instrument::SInstrumentConfig WorldConfig() {
    Instrument::SInstrumentConfig config;
    config.maxMessageSize = 1024;
    config.flash = Instrument::SFlashLayout{0x00100000, 0x1000, 16};
    return config;
}

[[noreturn]] void Abort(const char* why) {
    std::fprintf(stderr, "fuzz world: %s\n", why);
    std::abort();
}

constexpr std::size_t kRecordHeaderSize = 3;
// Far more than a whole update takes; a bound in case fuzzed frames keep the two ends busy.
constexpr int kRunOnSteps = 500;

// Stops early when there is nothing left to do.
void RunSteps(CFuzzWorld& world, int steps) {
    for (int step = 0; step < steps; ++step) {
        if (!world.Step()) {
            return;
        }
    }
}

} // namespace

void StartToolkit() {
    static wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        Abort("the toolkit does not start");
    }
}

const std::vector<std::uint8_t>& SmallContainer() {
    static const std::vector<std::uint8_t> container = [] {
        std::istringstream text(kContainerDescription);
        return CabTool::BuildContainer(CabTool::ParseDescription(text, "."));
    }();
    return container;
}

CFuzzWorld::CFuzzWorld()
    : m_instrument(m_link, WorldConfig()), m_engine(&m_progress, &m_link.Host()) {
    const std::vector<std::uint8_t>& container = SmallContainer();
    if (!m_engine.CheckImage(container.data(), static_cast<std::uint32_t>(container.size()))) {
        Abort("the small container does not validate");
    }
    m_instrument.Plug();
}

bool CFuzzWorld::Step() {
    if (m_link.DeliverOne()) {
        return true;
    }
    if (!m_pressed && m_engine.GetState() == CUpdateEngine::Idle) {
        m_pressed = true;
        const std::vector<std::uint8_t>& container = SmallContainer();
        m_engine.StartUpdate(container.data(), static_cast<std::uint32_t>(container.size()));
        return true;
    }
    return m_instrument.CompleteReboot();
}

bool CFuzzWorld::Updated() const {
    return m_instrument.Mode() == Tarn::Protocol::Ctrl::kModeOperatingSystem &&
           m_instrument.RunningVersion() == kCarriedVersion;
}

EEnd CFuzzWorld::NextReceiver() {
    return m_link.Queue().front().from == &m_link.Host() ? EEnd::Device : EEnd::Host;
}

void CFuzzWorld::Deliver(EEnd end, std::vector<std::uint8_t>& transfer) {
    Tarn::Port::CLoopbackPort& port = end == EEnd::Host ? m_link.Host() : m_link.Device();
    port.Deliver(transfer.data(), static_cast<std::uint32_t>(transfer.size()));
}

void AppendRecord(std::vector<std::uint8_t>& input, std::uint8_t steps,
                  const std::vector<std::uint8_t>& transfer) {
    input.push_back(steps);
    input.push_back(static_cast<std::uint8_t>(transfer.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(transfer.size()));
    input.insert(input.end(), transfer.begin(), transfer.end());
}

void PlayRecords(const std::uint8_t* data, std::size_t size, EEnd end) {
    CFuzzWorld world;
    std::size_t at = 0;
    while (size - at >= kRecordHeaderSize) {
        const std::uint8_t steps = data[at];
        const std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
        at += kRecordHeaderSize;
        if (size - at < length) {
            break;
        }
        RunSteps(world, steps);
        // A transfer of exactly its bytes, so that a read past them is caught.
        std::vector<std::uint8_t> transfer(data + at, data + at + length);
        world.Deliver(end, transfer);
        at += length;
    }
    // What the transfers changed meets the rest of the update: the answers they drew, the flash
    // they wrote, the boot check after it.
    RunSteps(world, kRunOnSteps);
}

} // namespace Fuzz
