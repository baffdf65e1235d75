/*
 * Wires the update chain without a window: each object gets a pointer to the one built before it,
 * and the engine gets the embedded image, first to check it and then, on PressUpdate, to send it.
 */
#include "tests/support/HeadlessTool.h"

#include "firmware/EmbeddedFirmware.h"
#include "port/DeviceFilter.h"
#include "port/VelaSonet.h"
#include "update/UpdateEngine.h"
#include "usbport/Factory.h"
#include "usbport/PortUSB.h"

namespace VelaTest {

namespace {

constexpr const char* kSuccessText = "Update completed successfully.";

} // namespace

CHeadlessTool::CHeadlessTool()
    : factory(std::make_unique<Holm::USB::CFactory>(&target, wxID_ANY)),
      usbPort(std::make_unique<Holm::Port::CPortUSB>(
          factory.get(), CDeviceFilter(kVelaSonetProductId, kProgramKindMain), &target, false)),
      engine(std::make_unique<CUpdateEngine>(this, usbPort.get())) {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    engine->CheckImage(firmware.data, firmware.size);
}

// The window's order: the engine, then the port, then the factory.
CHeadlessTool::~CHeadlessTool() {
    // Each object holds a raw pointer to the one released after it.
    engine.reset();
    usbPort.reset();
    factory.reset();
}

bool CHeadlessTool::PressUpdate() {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    return engine->StartUpdate(firmware.data, firmware.size);
}

wxString CHeadlessTool::LastText() const {
    return texts.empty() ? wxString() : texts.back();
}

bool CHeadlessTool::Succeeded() const {
    // The match is exact and on the last text only, so a text shown after the success notice makes
    // this false.
    return LastText() == kSuccessText;
}

} // namespace VelaTest
