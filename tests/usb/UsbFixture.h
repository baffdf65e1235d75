// The USB transport against vela-instrument processes on a private bus: a device manager with
// an owner that stands where the port factory stands, and a recorder of the events that reach
// the port and the window.
#pragma once

#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ScriptedDevice.h"
#include "usb/Event.h"
#include "usb/EventHandlerEx.h"
#include "usb/FactoryCallback.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VelaTest {

// One event as it arrived.
struct SRecordedEvent {
    wxEventType type;
    int deviceIndex;
    Holm::USB::SUSBResult result;
    std::vector<uint8_t> data;
    int length;
    uintptr_t tag;
    int sequence;
};

// Records every USB event that reaches it, in order; the events of the port, or of the window at
// the end of the factory's chain.
class CEventRecorder : public wxEvtHandler {
public:
    CEventRecorder();

    size_t Count(wxEventType type) const;
    std::vector<SRecordedEvent> Of(wxEventType type) const;
    std::vector<wxEventType> Types() const;

    std::vector<SRecordedEvent> events;

private:
    void Record(Holm::USB::CEvent& event);
};

// Stands where the port factory stands: every manager callback is noted and posted along the
// chain as the factory posts it.
class CTestOwner : public Holm::CEventHandlerEx, public Holm::USB::IFactoryCallback {
public:
    explicit CTestOwner(wxEvtHandler* window);

    void OnDeviceArrived(int index) override;
    void OnDeviceRemoved(int index) override;
    void OnDeviceError(int index, const Holm::USB::SUSBResult& result) override;
    void OnError(const Holm::USB::SUSBResult& result) override;

    // "arrived 0", "removed 0", "device error 1 code 2", "error code 12".
    std::vector<std::string> Calls() const;
    size_t CountOf(const std::string& call) const;

private:
    void Post(wxEventType type, int index);
    void Note(const std::string& call);

    mutable std::mutex m_lock; // OnError comes from the listener thread too
    std::vector<std::string> m_calls;
};

// The device manager, counting its rescans.
class CCountingManager : public Holm::USB::CUSBMan {
public:
    CCountingManager(Holm::USB::IFactoryCallback* callback, int slotCount)
        : CUSBMan(callback, slotCount) {}

    void Notify() override {
        const auto start = std::chrono::steady_clock::now();
        CUSBMan::Notify();
        longestRescan = std::max(longestRescan, std::chrono::steady_clock::now() - start);
        ++rescans;
    }

    int rescans = 0;
    // How long the GUI thread was held by one rescan, at most.
    std::chrono::steady_clock::duration longestRescan{};
};

class CUsbTest : public testing::Test {
protected:
    static constexpr int kSlotCount = 20;

    CUsbTest();
    ~CUsbTest() override;

    // Attaches a Vela Sonet 2 (or what the options make it; devices.back() is its process) and
    // waits for the manager's next report (the device arrived, or could not be used); returns
    // the slot that report names.
    int Attach(const std::string& name, const std::vector<std::string>& options = {});
    // Attaches a scripted device (scripted.back()) and waits for the manager's next report.
    int AttachScripted(const std::string& name, const SScriptedIdentity& identity);
    // The slot named by the owner's last report, or -1.
    int LastReportedSlot() const;
    // A stream for the device in slot index, with the port recorder as its target.
    std::unique_ptr<Holm::USB::CStreamDuplex> OpenStream(int index);
    // Writes the control version query and returns its sequence number.
    int SendVersionQuery(Holm::USB::CStreamDuplex& stream);
    // Waits for that many events of the type at the port.
    bool AwaitPortEvents(wxEventType type, size_t count);
    // Asks for a rescan and waits until it has run.
    void Rescan();
    // Waits for a report after the owner had reports of them.
    int AwaitReport(size_t reports, const std::string& name);

    CTempBus bus;
    CEventRecorder window;
    CEventRecorder port;
    CTestOwner owner{&window};
    std::unique_ptr<CCountingManager> manager;
    std::vector<std::unique_ptr<CDeviceProcess>> devices;
    std::vector<std::unique_ptr<CScriptedDevice>> scripted;
};

} // namespace VelaTest
