/*
 * Runs the base start-up first, then builds the instrument on the link and the driver that refers
 * to both. Shutdown goes in reverse, so the timer never fires on a deleted instrument.
 */
#include "app/sim/SimulatedApp.h"

#include "app/sim/InstrumentDriver.h"
#include "instrument/VirtualInstrument.h"

CSimulatedApp::CSimulatedApp() = default;

CSimulatedApp::~CSimulatedApp() = default;

bool CSimulatedApp::OnInit() {
    if (!CImageTransferApp::OnInit()) {
        return false;
    }
    instrument =
        std::make_unique<Instrument::CVirtualInstrument>(link, Instrument::SInstrumentConfig{});
    driver = std::make_unique<CInstrumentDriver>(link, *instrument);
    instrument->Plug();
    return driver->Start();
}

int CSimulatedApp::OnExit() {
    driver.reset();
    instrument.reset();
    return CImageTransferApp::OnExit();
}
