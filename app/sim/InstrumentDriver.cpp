#include "app/sim/InstrumentDriver.h"

#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"

namespace {

// One frame every tick: an update of the embedded container then takes a few seconds.
constexpr int kTickMs = 40;
// How long the instrument stays off the link while it restarts into another program.
constexpr int kRebootMs = 1500;

} // namespace

CInstrumentDriver::CInstrumentDriver(Tarn::Port::CLoopbackLink& link,
                                     Instrument::CVirtualInstrument& instrument)
    : link(link), instrument(instrument) {}

bool CInstrumentDriver::Start() {
    return wxTimer::Start(kTickMs, wxTIMER_CONTINUOUS);
}

void CInstrumentDriver::Notify() {
    if (rebooting) {
        ContinueReboot();
        return;
    }
    link.DeliverOne();
    BeginPendingReboot();
}

// Unplugging carries out the pending reboot: the instrument is off the link until plugged in.
void CInstrumentDriver::BeginPendingReboot() {
    if (instrument.PendingReboot()) {
        instrument.Unplug();
        rebooting = true;
        rebootElapsedMs = 0;
    }
}

void CInstrumentDriver::ContinueReboot() {
    rebootElapsedMs += kTickMs;
    if (rebootElapsedMs >= kRebootMs) {
        rebooting = false;
        instrument.Plug();
    }
}
