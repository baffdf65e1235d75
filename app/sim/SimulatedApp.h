// The tool with a virtual instrument plugged into its link, so that a press of Update runs a
// whole update in-process until the USB transport exists.
#pragma once

#include "app/ImageTransferApp.h"

#include <memory>

class CInstrumentDriver;
namespace Instrument {
class CVirtualInstrument;
}

// Thread: the GUI thread. Errors: start-up fails when the base application's does or when the
// system refuses the driver's timer.
class CSimulatedApp : public CImageTransferApp {
public:
    CSimulatedApp();
    ~CSimulatedApp() override;

    // Starts the tool, then plugs in an instrument on OS 1.18 and starts driving the link.
    bool OnInit() override;
    // The window is gone by now: the driver stops and the instrument leaves the link before the
    // link dies with the base application.
    int OnExit() override;

private:
    std::unique_ptr<Instrument::CVirtualInstrument> instrument;
    std::unique_ptr<CInstrumentDriver> driver;
};
