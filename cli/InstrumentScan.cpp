/*
 * Finds the devices present and says what is known of each. The device manager's slots supply path
 * and identity, while events from the transport supply the reason a device is not ready; m_reports
 * holds those reasons by slot, and Instruments merges the two. AwaitFirstScan has to run first,
 * since it is what lets the scan finish and its events be handled.
 */
#include "cli/InstrumentScan.h"

#include "cli/CommandLoop.h"
#include "port/VelaSonet.h"

#include <chrono>
#include <wx/app.h>

namespace Cli {

namespace {

// The first rescan comes 250 ms after start; identification of twenty devices takes far less.
constexpr auto kFirstScanTimeout = std::chrono::seconds(30);

// The transport's texts end in a line break, as the system's do.
std::string WithoutLineBreak(const wxString& text) {
    std::string bytes = text.ToStdString();
    // Text made up of nothing but these characters gives npos, and npos + 1 wraps to 0, so
    // everything is erased.
    bytes.erase(bytes.find_last_not_of("\r\n ") + 1);
    return bytes;
}

} // namespace

bool SListedInstrument::IsVelaSonet() const {
    return productId == kVelaSonetProductId && programKind == kProgramKindMain;
}

bool SListedInstrument::InUpdateProgram() const {
    return imageKind == kImageKindUpdateProgram;
}

// The factory takes this object as its event handler, which is how the transport's reports reach
// the event table at the end.
CInstrumentScan::CInstrumentScan()
    : m_factory(std::make_unique<Holm::USB::CFactory>(this, wxID_ANY)) {}

CInstrumentScan::~CInstrumentScan() = default;

bool CInstrumentScan::AwaitFirstScan(CCommandLoop& loop) {
    // RunUntil returns as soon as the count rises, possibly with that scan's events still queued,
    // hence the extra pass below.
    const bool scanned = loop.RunUntil(
        [this] { return m_factory->GetManager().GetScanCount() > 0; }, kFirstScanTimeout);
    // The scan's reports are queued by now: handle them before anyone reads the list.
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    return scanned;
}

std::vector<SListedInstrument> CInstrumentScan::Instruments() const {
    const Holm::USB::CUSBMan& manager = m_factory->GetManager();
    std::vector<SListedInstrument> instruments;
    for (int slot = 0; slot < manager.GetSlotCount(); ++slot) {
        // Free slots are skipped, so an instrument's position in the result can differ from its
        // slot number.
        if (!manager.HasDevicePath(slot)) {
            continue;
        }
        SListedInstrument instrument;
        instrument.slot = slot;
        instrument.path = manager.GetDevicePath(slot);
        // Without device information the defaults stay: product id -1 and state NotIdentified.
        if (const CUSBDeviceInfo* info = manager.GetDeviceInfo(slot)) {
            instrument.product = info->GetProductName();
            instrument.serial = info->GetDeviceString();
            instrument.productId = info->GetProductId();
            instrument.programKind = info->GetProgramKind();
            instrument.imageKind = info->GetImageKind();
            instrument.version = info->GetVersion();
            instrument.build = info->GetBuild();
            // A negative product id marks a device that has not been identified; 0 and above count
            // as identified.
            instrument.state =
                instrument.productId >= 0 ? EDeviceState::Ready : EDeviceState::NotIdentified;
        }
        // Applied last so that a report overrides the state worked out above: a device with a
        // product id that was reported in use is listed as InUse.
        const auto report = m_reports.find(slot);
        if (report != m_reports.end()) {
            instrument.state = report->second.first;
            instrument.problem = report->second.second;
        }
        instruments.push_back(std::move(instrument));
    }
    return instruments;
}

void CInstrumentScan::OnDeviceInUse(Holm::USB::CEvent& event) {
    m_reports[static_cast<uint8_t>(event.deviceIndex)] = {EDeviceState::InUse,
                                                          WithoutLineBreak(event.text)};
}

// Only a device's own errors describe it; a failed open for lack of permission is the one that
// leaves it unidentified.
void CInstrumentScan::OnDeviceError(Holm::USB::CEvent& event) {
    // Tested before the cast below, which would turn -1 into 255 and file a general error under a
    // slot.
    if (event.deviceIndex < 0) {
        return;
    }
    m_reports[static_cast<uint8_t>(event.deviceIndex)] = {EDeviceState::NotPermitted,
                                                          WithoutLineBreak(event.text)};
}

// Handles removal as well as arrival: either way the slot's old report describes a device that is
// no longer the one there. Erasing a slot without a report does nothing.
void CInstrumentScan::OnDeviceArrived(Holm::USB::CEvent& event) {
    m_reports.erase(static_cast<uint8_t>(event.deviceIndex));
}

const char* StateText(EDeviceState state) {
    switch (state) {
    case EDeviceState::Ready:
        return "ready";
    case EDeviceState::InUse:
        return "in use by another application";
    case EDeviceState::NotPermitted:
        return "not permitted";
    case EDeviceState::NotIdentified:
        return "not identified";
    }
    // Reached just for a value outside the enumeration.
    return "not identified";
}

const char* ProgramText(const SListedInstrument& instrument) {
    // The imageKind of a device that is not Ready may be no more than its default 0, so no program
    // is named.
    if (instrument.state != EDeviceState::Ready) {
        return "";
    }
    return instrument.InUpdateProgram() ? "update program" : "operating system";
}

// The event table stands last: the formatter leaves it as written from here on.
// clang-format off
wxBEGIN_EVENT_TABLE(CInstrumentScan, wxEvtHandler)
    EVT_USB_EVENT(Holm::USB::EVT_USB_DEVICE_IN_USE, wxID_ANY, CInstrumentScan::OnDeviceInUse)
    EVT_USB_EVENT(Holm::USB::EVT_USB_DEVICE_ERROR, wxID_ANY, CInstrumentScan::OnDeviceError)
    EVT_USB_EVENT(Holm::USB::EVT_USB_DEVICE_ARRIVED, wxID_ANY, CInstrumentScan::OnDeviceArrived)
    EVT_USB_EVENT(Holm::USB::EVT_USB_DEVICE_REMOVED, wxID_ANY, CInstrumentScan::OnDeviceArrived)
wxEND_EVENT_TABLE()

} // namespace Cli
