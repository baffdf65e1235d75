// Bulk IN transfers as the tool's USB port receives them: each is handed to a real
// Holm::Port::CPortUSB as the read completion its stream posts (EVT_USB_STREAM_READ), so that the
// port's read handler, its frame check, its dispatch and the message readers of the update
// engine, the transfer client and the display client, all registered, see it. No device is on
// the port's private bus. Input: transfers (see ForEachTransfer).
#include "fuzz/support/FuzzWorld.h"
#include "fuzz/support/Transfers.h"
#include "port/DeviceFilter.h"
#include "port/VelaSonet.h"
#include "protocol/it/ITProtocol.h"
#include "protocol/ui/UIProtocol.h"
#include "tests/support/DeviceProcess.h"
#include "usb/Event.h"
#include "usbport/Factory.h"
#include "usbport/PortUSB.h"

#include <memory>

namespace {

class CNoOwner : public IITFinish, public Holm::Protocol::UI::IUIFinish {
public:
    void ITProtocolFinished(bool) override {}
    void BootCode(std::uint32_t) override {}
    void GetTargetInfo(std::int32_t& productId, std::uint16_t& bootVersion,
                       std::uint16_t& bootBuild) override {
        productId = kVelaSonetProductId;
        bootVersion = 0;
        bootBuild = 0;
    }
    void UIBeginFinished(bool) override {}
    void UIEndFinished(bool) override {}
    void OnInfoRecevied(bool, unsigned, const Tarn::Protocol::UI::DisplayInfo*) override {}
    void OnUIBroken() override {}
};

// The factory and the port live for the whole run, as they do in the tool.
struct SPortRig {
    VelaTest::CTempBus bus;
    wxEvtHandler window;
    Holm::USB::CFactory factory{&window, wxID_ANY};
    Holm::Port::CPortUSB port{&factory, CDeviceFilter(kVelaSonetProductId, kProgramKindMain),
                              &window, false};
};

SPortRig* rig = nullptr;

void DeliverRead(std::vector<std::uint8_t>& transfer) {
    Holm::USB::CIOEvent event(Holm::USB::EVT_USB_STREAM_READ, wxID_ANY);
    event.result = {Holm::USB::USB_SUCCESS, 0};
    event.SetData(transfer.data(), static_cast<int>(transfer.size()));
    rig->port.ProcessEvent(event);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz::StartToolkit();
    rig = new SPortRig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::CNoProgress progress;
    CNoOwner owner;
    CUpdateEngine engine(&progress, &rig->port);
    const std::vector<std::uint8_t>& container = Fuzz::SmallContainer();
    engine.CheckImage(container.data(), static_cast<std::uint32_t>(container.size()));
    std::vector<std::uint8_t> frame(Tarn::Port::kMaxFrameSize);
    CITProtocol transfer(&rig->port, &owner, &progress, frame.data(),
                         static_cast<std::uint32_t>(frame.size()), true);
    rig->port.Register(&transfer);
    Holm::Protocol::UI::CUIProtocol display(&rig->port, &owner);
    Fuzz::ForEachTransfer(data, size, DeliverRead);
    // What the port told the window is not kept from one input to the next.
    rig->window.DeletePendingEvents();
    return 0;
}
