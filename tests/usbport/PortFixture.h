// The USB port and the port factory against vela-instrument processes on a private bus: a
// factory whose chain ends in a recorder standing where the main window stands.
#pragma once

#include "port/ProtocolBase.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"
#include "usbport/Factory.h"
#include "usbport/PortUSB.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace VelaTest {

// One event as it reached the window.
struct SWindowEvent {
    wxEventType type;
    std::string text;
    int deviceIndex;
};

// Records the factory's and the port's events that reach the end of the chain.
class CWindowRecorder : public wxEvtHandler {
public:
    CWindowRecorder();

    size_t Count(wxEventType type) const;
    std::vector<SWindowEvent> Of(wxEventType type) const;

    std::vector<SWindowEvent> events;
};

// A protocol that notes every call the port makes, in order: "connect", "disconnect",
// "error 2 0" (code and detail), "sent 4" (sequence), "message 1" (message id). It registers and
// unregisters only when told.
class CRecordingProtocol : public Tarn::Port::CProtocolBase {
public:
    CRecordingProtocol(Tarn::Port::CPortBase* port, int id) : CProtocolBase(port, 0), m_id(id) {}

    void OnSent(int sequence) override;
    void OnMessage(CBitStream& stream, const Tarn::Port::SMsgHeader* header) override;
    void OnConnect() override { calls.push_back("connect"); }
    void OnDisconnect() override { calls.push_back("disconnect"); }
    void OnError(const Tarn::Port::SPortError& error) override;
    int GetProtocolId() const override { return m_id; }

    size_t CountOf(const std::string& call) const;

    std::vector<std::string> calls;

private:
    int m_id;
};

class CPortTest : public testing::Test {
protected:
    static const CDeviceFilter kSonet;

    // Attaches an instrument (devices.back() is its process).
    void Plug(const std::string& name, const std::vector<std::string>& options = {});
    // A port with the window recorder as its target.
    std::unique_ptr<Holm::Port::CPortUSB> MakePort(bool passive = false);
    // Waits until that many events of the type have reached the window.
    bool AwaitWindowEvents(wxEventType type, size_t count);
    // Sends the control version query from the protocol; returns Send's result.
    static int SendVersionQuery(Holm::Port::CPortUSB& port, Tarn::Port::CProtocolBase& protocol);

    CTempBus bus;
    CWindowRecorder window;
    Holm::USB::CFactory factory{&window, wxID_ANY};
    std::vector<std::unique_ptr<CDeviceProcess>> devices;
};

} // namespace VelaTest
