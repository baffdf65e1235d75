// Stands in for the USB driver and the instrument's own timing while the instrument is simulated
// in-process: moves frames along the loopback link at a pace the user can follow, and lets a
// requested reboot take a visible moment.
#pragma once

#include <wx/timer.h>

namespace Instrument {
class CVirtualInstrument;
}
namespace Tarn::Port {
class CLoopbackLink;
}

// Delivers one queued frame each tick. A reboot the instrument was asked for takes it off the
// link at once and brings it back, running the program it was asked for, after the reboot time,
// as the instrument leaves the bus while it restarts. Neither the link nor the instrument is
// owned; both must outlive the driver. Thread: the GUI thread, where the timer fires. Errors:
// none; Start returns false when the system refused a timer.
class CInstrumentDriver : public wxTimer {
public:
    CInstrumentDriver(Tarn::Port::CLoopbackLink& link, Instrument::CVirtualInstrument& instrument);

    bool Start();
    void Notify() override;

private:
    void BeginPendingReboot();
    void ContinueReboot();

    Tarn::Port::CLoopbackLink& link;
    Instrument::CVirtualInstrument& instrument;
    bool rebooting = false;
    int rebootElapsedMs = 0;
};
