// Drives one firmware update, from the connection of an instrument to the check that it came
// back with the carried operating system.
#pragma once

#include "port/PortUSBBase.h"
#include "port/TimeoutHandler.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITFinish.h"

#include <cstdint>
#include <memory>
#include <wx/string.h>

class CITProtocol;
class IProgress;
class IUpdateCompletion;

// The control-protocol client of the tool, registered on the port for its whole life. Every step
// starts from a window call, a port notification, a control reply, the transfer client's report,
// or the reply time-out. Thread: the GUI thread only; everything it says goes to IProgress.
// Errors: every failure shows one text (the transfer client's own, during the transfer) and ends in
// Failed, where nothing adds another until the instrument is unplugged.
class CUpdateEngine : public Tarn::Protocol::Ctrl::CCtrlBase,
                      public IITFinish,
                      public Holm::Port::CTimeoutHandler {
public:
    // The numbers show in the texts that report an unexpected event.
    enum State {
        Idle = 0,
        Failed = 1,
        AwaitBootVersion = 5,
        AwaitOsVersion = 6,
        AwaitVersion = 7,
        WaitUpdateModeReconnect = 8,
        RebootingToUpdateMode = 9,
        AwaitProtocols = 10,
        StartingTransfer = 11,
        Transferring = 12,
        Restarting = 15,
        WaitRestartReconnect = 16,
    };

    // Registers on the port; no pointer is owned. The outcome goes to completion, or, without
    // one, to the application object when it is an IUpdateCompletion (the window's).
    CUpdateEngine(IProgress* progress, Tarn::Port::CPortUSBBase* port,
                  IUpdateCompletion* completion = nullptr);
    ~CUpdateEngine() override;

    // The status line that asks for the instrument.
    static wxString ConnectPrompt();
    // The status line while the instrument stays away longer than a reboot takes.
    static wxString ReconnectPrompt();
    // "v1.20", or "v1.21, build 7" for an odd (test) version.
    static wxString FormatVersion(uint16_t version, uint16_t build);

    // Validates the carried container and shows the OS version it carries. False, with the
    // reason in the status line, when it does not validate; the state is not changed.
    bool CheckImage(const uint8_t* data, uint32_t size);
    // Begins an update with the container; false, with the reason shown, when it refuses.
    bool StartUpdate(const uint8_t* data, uint32_t size);
    // True while a sequence runs: in every state but Idle and Failed.
    bool IsBusy() const;
    State GetState() const { return state; }

    void OnConnect() override;
    void OnDisconnect() override;
    void OnError(const Tarn::Port::SPortError& error) override;

    void OnReqSetSerial(const Tarn::Protocol::Ctrl::CReqSetSerial*) override {}
    void OnQryVersionSpec(const Tarn::Protocol::Ctrl::CQryVersionSpec*) override {}
    void OnReqBoot(const Tarn::Protocol::Ctrl::CReqBoot*) override {}
    void OnReqReboot(const Tarn::Protocol::Ctrl::CReqReboot*) override {}
    void OnQryProtocol(const Tarn::Protocol::Ctrl::CQryProtocol*) override {}
    void OnQryVersion(const Tarn::Protocol::Ctrl::CQryVersion*) override {}
    void OnAckSetSerial(const Tarn::Protocol::Ctrl::CAckSetSerial*) override {}
    void OnRpyVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec* reply) override;
    void OnRpyProtocol(const Tarn::Protocol::Ctrl::CRpyProtocol* reply) override;
    void OnRpyVersion(const Tarn::Protocol::Ctrl::CRpyVersion* reply) override;

    virtual void OnInstrumentConnected(uint16_t version, uint16_t build);
    virtual void OnInstrumentDisconnected();

    void ITProtocolFinished(bool ok) override;
    void BootCode(uint32_t address) override;
    void GetTargetInfo(int32_t& productId, uint16_t& bootVersion, uint16_t& bootBuild) override;

    void OnTimeout() override;

private:
    bool PrepareTransfer();
    uint32_t MaxFrameSize() const;
    void SizeMessageBuffer();
    // Bytes allocated for the send buffer: at least every control request's frame.
    uint32_t BufferRoom() const;
    void QueryVersion();
    void QueryOsVersion();
    void SendVersionQuery();
    void QueryBootVersion();
    void TakeOsVersion(const Tarn::Protocol::Ctrl::CRpyVersionSpec& reply);
    void TakeBootVersion(const Tarn::Protocol::Ctrl::CRpyVersionSpec& reply);
    void ShowCurrentOs(uint16_t version, uint16_t build);
    void RebootInto(int mode);
    void StartImageTransfer();
    void CheckRestartedVersion(uint16_t version, uint16_t build);
    void ReportLostContact();
    void Fail(const wxString& text);
    // Ends the sequence without a text: Failed, no time-out, the transfer client silenced.
    void Abandon();
    void ReportPortError(const Tarn::Port::SPortError& error);
    void FailUnexpected(const char* event);
    bool IsIgnoredError(const Tarn::Port::SPortError& error) const;
    // The sink given at construction, else the application object.
    IUpdateCompletion* Outcome() const;
    void EndFailedUpdate();
    // The product name of the port's current device, or empty when it has none.
    wxString ProductName() const;

    // Builds the message in the send buffer and hands it to the port; a message that cannot go
    // fails the sequence.
    template <class TMessage> void SendMessage(TMessage& message);
    // Sends a query and arms the reply time-out.
    template <class TMessage> void SendQuery(TMessage& query);

    bool useDisplay = false;
    uint16_t osVersion = 0;
    uint16_t osBuild = 0;
    uint16_t bootVersion = 0;
    uint16_t bootBuild = 0;
    State state = Failed;
    IProgress* progress;
    Tarn::Port::CPortUSBBase* port;
    IUpdateCompletion* completion;
    std::unique_ptr<CITProtocol> transfer;
    int rebootAttempts = 0;
    uint32_t imageSize = 0;
    const uint8_t* imageData = nullptr;
    uint16_t imageBuild = 0;
    uint16_t imageVersion = 0;
    // Set by a CheckImage that passed; StartUpdate refuses without it.
    bool imageChecked = false;
    // From an accepted StartUpdate until the update's outcome.
    bool updateRunning = false;
    uint32_t messageBufferSize = 0;
    std::unique_ptr<uint8_t[]> messageBuffer;
};
