// The instruments present on both backends, as the device manager's first complete scan found
// them: identified, held by another application, not permitted, or not identified.
#pragma once

#include "usb/Event.h"
#include "usbport/Factory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <wx/event.h>

namespace Cli {

class CCommandLoop;

enum class EDeviceState { Ready, InUse, NotPermitted, NotIdentified };

struct SListedInstrument {
    int slot = -1;
    std::string path;
    // 8-bit device texts (Latin-1).
    wxString product;
    wxString serial;
    std::int32_t productId = -1;
    std::int32_t programKind = -1;
    std::uint16_t imageKind = 0;
    std::uint16_t version = 0;
    std::uint16_t build = 0;
    EDeviceState state = EDeviceState::NotIdentified;
    // The transport's text for a device that is not ready.
    std::string problem;

    // A Vela Sonet 2's control interface, in either of its programs.
    bool IsVelaSonet() const;
    bool InUpdateProgram() const;
};

// Owns the port factory (and with it the device manager) for the run, and is the last handler of
// its chain: it notes which devices were found held or not permitted. Thread: main; the caller
// runs the loop.
class CInstrumentScan : public wxEvtHandler {
public:
    CInstrumentScan();
    ~CInstrumentScan() override;
    CInstrumentScan(const CInstrumentScan&) = delete;
    CInstrumentScan& operator=(const CInstrumentScan&) = delete;

    Holm::USB::CFactory& Factory() { return *m_factory; }
    // Runs the loop until the first rescan (250 ms after start) has identified every device and
    // its reports have been handled; false when the loop timed out.
    bool AwaitFirstScan(CCommandLoop& loop);
    // Every device present now, in slot order.
    std::vector<SListedInstrument> Instruments() const;

private:
    void OnDeviceInUse(Holm::USB::CEvent& event);
    void OnDeviceError(Holm::USB::CEvent& event);
    void OnDeviceArrived(Holm::USB::CEvent& event);

    std::unique_ptr<Holm::USB::CFactory> m_factory;
    // Per slot, what the last report said of a device that is not ready.
    std::map<int, std::pair<EDeviceState, std::string>> m_reports;

    wxDECLARE_EVENT_TABLE();
};

// "ready", "in use by another application", "not permitted", "not identified".
const char* StateText(EDeviceState state);
// "operating system", "update program", or "" when unknown.
const char* ProgramText(const SListedInstrument& instrument);

} // namespace Cli
