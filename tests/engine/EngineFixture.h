// The update engine on the host end of a loopback link, a virtual instrument on the device end,
// and recorders for what the engine shows and sends.
#pragma once

#include "firmware/EmbeddedFirmware.h"
#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"
#include "protocol/Progress.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITProtocol.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VelaTest {

// The main window: every call, in order, as "kind: argument" ("message: Restarting...",
// "status: ...", "os: v1.20", "enable: 1", "progress: 50"); the progress values also on their own.
class CRecordingProgress : public IProgress {
public:
    void SetProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void SetStatus(const wxString& text) override;
    void SetOsText(const wxString& text) override;
    void EnableUpdate(bool enable) override;

    // The calls without the progress values.
    std::vector<std::string> Texts() const;
    // The texts of the ShowMessage calls.
    std::vector<std::string> Messages() const;
    void Clear();

    std::vector<std::string> calls;
    std::vector<int> percents;
};

// Sits in a slot after the engine's and notes the engine's state once the engine has handled
// each connect ("connect: 6") and disconnect ("disconnect: 8").
class CLinkObserver : public Tarn::Port::CProtocolBase {
public:
    static constexpr int kProtocolId = 14;

    CLinkObserver(Tarn::Port::CPortBase& port, std::function<int()> engineState);
    ~CLinkObserver();

    void OnMessage(CBitStream&, const Tarn::Port::SMsgHeader*) override {}
    void OnConnect() override;
    void OnDisconnect() override;
    int GetProtocolId() const override { return kProtocolId; }

    std::vector<std::string> events;

private:
    Tarn::Port::CPortBase& m_port;
    std::function<int()> m_engineState;
};

// Control replies nobody asked for, sent from the device end.
class CStrayControl : public Tarn::Protocol::Ctrl::CCtrlBase {
public:
    explicit CStrayControl(Tarn::Port::CPortBase& port) : CCtrlBase(&port) {}

    void SendVersion(int mode);
    void SendProtocols();
    void SendVersionSpec(int status);

    void OnReqSetSerial(const Tarn::Protocol::Ctrl::CReqSetSerial*) override {}
    void OnQryVersionSpec(const Tarn::Protocol::Ctrl::CQryVersionSpec*) override {}
    void OnReqBoot(const Tarn::Protocol::Ctrl::CReqBoot*) override {}
    void OnReqReboot(const Tarn::Protocol::Ctrl::CReqReboot*) override {}
    void OnQryProtocol(const Tarn::Protocol::Ctrl::CQryProtocol*) override {}
    void OnQryVersion(const Tarn::Protocol::Ctrl::CQryVersion*) override {}
    void OnAckSetSerial(const Tarn::Protocol::Ctrl::CAckSetSerial*) override {}
    void OnRpyVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec*) override {}
    void OnRpyProtocol(const Tarn::Protocol::Ctrl::CRpyProtocol*) override {}
    void OnRpyVersion(const Tarn::Protocol::Ctrl::CRpyVersion*) override {}

private:
    void SendReply(Tarn::Port::CMsgBase& reply);
};

// A frame the tool's end handed to the instrument: its protocol number and message id.
struct SSentFrame {
    uint32_t protocolId;
    uint32_t messageId;

    bool operator==(const SSentFrame& other) const {
        return protocolId == other.protocolId && messageId == other.messageId;
    }
};

class EngineTest : public testing::Test {
protected:
    EngineTest();

    // Builds the instrument, unplugged, and the engine, and checks the embedded container as the
    // window does at start.
    void Start(const Instrument::SInstrumentConfig& config = {});
    // Start, plug in and let the engine query the versions; then forgets what was recorded.
    void StartConnected(const Instrument::SInstrumentConfig& config = {});
    // Delivers one frame, noting it (and the transfer client that sent it) when the tool's end
    // sent it.
    bool DeliverOne();
    void DeliverAll();
    // Delivers frames and completes reboots until nothing is left to do.
    void RunToQuiet();
    bool StartUpdate() { return engine->StartUpdate(firmware.data, firmware.size); }
    int State() const { return engine->GetState(); }
    // How often the tool's end sent the message.
    long CountSent(uint32_t protocolId, uint32_t messageId) const;

    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    Tarn::Port::CLoopbackLink link;
    CRecordingProgress progress;
    std::optional<Instrument::CVirtualInstrument> instrument;
    std::unique_ptr<CUpdateEngine> engine;
    CLinkObserver observer;
    CStrayControl stray{link.Device()};
    std::vector<SSentFrame> sent;
    // The transfer client that sent the last image-transfer frame; the engine owns it.
    CITProtocol* transferClient = nullptr;
};

// The firmware container's bytes, to be edited.
std::vector<uint8_t> EmbeddedCopy();

} // namespace VelaTest
