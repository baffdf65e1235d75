/*
 * Drives the update engine and a virtual instrument over a loopback link, one queued frame at a
 * time, so a test can stop between frames and look at the state. Start has to come first, since it
 * creates the instrument and the engine; once the instrument is plugged in, DeliverOne, DeliverAll
 * and RunToQuiet move the traffic. DeliverOne notes the host's frames in sent, which CountSent
 * searches later. The progress recorder and the link observer keep plain strings in one list each,
 * so comparing a list checks the order of the calls as well as their content.
 */
#include "tests/engine/EngineFixture.h"

#include "port/BitStream.h"

#include <algorithm>

namespace VelaTest {

namespace {

// Reads a big-endian header word of a frame.
uint32_t WordAt(const std::vector<uint8_t>& frame, size_t offset) {
    uint32_t word = 0;
    for (size_t i = 0; i < sizeof(word); ++i) {
        // The shift binds tighter than the or: 00 00 04 16 gives 0x416, which is 1046. The frame
        // must hold offset + 4 bytes, so 16 for a message id.
        word = word << 8 | frame[offset + i];
    }
    return word;
}

constexpr size_t kProtocolIdOffset = 4;
constexpr size_t kMessageIdOffset = 12;
constexpr const char* kMessagePrefix = "message: ";
constexpr const char* kProgressPrefix = "progress: ";

} // namespace

void CRecordingProgress::SetProgress(int percent) {
    calls.push_back(kProgressPrefix + std::to_string(percent));
    percents.push_back(percent);
}

void CRecordingProgress::ShowMessage(const wxString& text) {
    calls.push_back(kMessagePrefix + text.ToStdString());
}

void CRecordingProgress::SetStatus(const wxString& text) {
    calls.push_back("status: " + text.ToStdString());
}

void CRecordingProgress::SetOsText(const wxString& text) {
    calls.push_back("os: " + text.ToStdString());
}

void CRecordingProgress::EnableUpdate(bool enable) {
    calls.push_back("enable: " + std::to_string(enable));
}

std::vector<std::string> CRecordingProgress::Texts() const {
    std::vector<std::string> texts;
    // rfind from position 0 can match only at the start, so a text that mentions progress further
    // on is kept.
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(texts),
                 [](const std::string& call) { return call.rfind(kProgressPrefix, 0) != 0; });
    return texts;
}

std::vector<std::string> CRecordingProgress::Messages() const {
    std::vector<std::string> messages;
    for (const std::string& call : calls) {
        if (call.rfind(kMessagePrefix, 0) == 0) {
            messages.push_back(call.substr(std::string(kMessagePrefix).size()));
        }
    }
    return messages;
}

void CRecordingProgress::Clear() {
    calls.clear();
    percents.clear();
}

CLinkObserver::CLinkObserver(Tarn::Port::CPortBase& port, std::function<int()> engineState)
    : CProtocolBase(&port, 0), m_port(port), m_engineState(std::move(engineState)) {
    m_port.Register(this);
}

CLinkObserver::~CLinkObserver() {
    m_port.Unregister(this);
}

void CLinkObserver::OnConnect() {
    events.push_back("connect: " + std::to_string(m_engineState()));
}

void CLinkObserver::OnDisconnect() {
    events.push_back("disconnect: " + std::to_string(m_engineState()));
}

void CStrayControl::SendVersion(int mode) {
    Tarn::Protocol::Ctrl::CRpyVersion reply(this);
    reply.mode = mode;
    SendReply(reply);
}

void CStrayControl::SendProtocols() {
    Tarn::Protocol::Ctrl::CRpyProtocol reply(this);
    reply.supported[Tarn::Port::kProtocolImageTransfer] = true;
    SendReply(reply);
}

void CStrayControl::SendVersionSpec(int status) {
    Tarn::Protocol::Ctrl::CRpyVersionSpec reply(this);
    reply.status = static_cast<uint8_t>(status);
    SendReply(reply);
}

void CStrayControl::SendReply(Tarn::Port::CMsgBase& reply) {
    uint8_t frame[Instrument::CReplyChannel::kReplyFrameSize];
    CBitStream stream;
    // Attach is given the length in bits, hence the multiplication.
    stream.Attach(frame, sizeof(frame) * kBitsPerByte);
    reply.Write(stream);
    Send(stream);
}

// The engine does not exist until Start, so the observer gets a function that looks it up at each
// event and yields -1 before then. As observer is declared after link and engine, it is destroyed,
// and unregisters itself, while both are still there.
EngineTest::EngineTest()
    : observer(link.Host(), [this] { return engine ? engine->GetState() : -1; }) {}

void EngineTest::Start(const Instrument::SInstrumentConfig& config) {
    instrument.emplace(link, config);
    engine = std::make_unique<CUpdateEngine>(&progress, &link.Host());
    ASSERT_TRUE(engine->CheckImage(firmware.data, firmware.size));
}

void EngineTest::StartConnected(const Instrument::SInstrumentConfig& config) {
    Start(config);
    instrument->Plug();
    DeliverAll();
    ASSERT_EQ(State(), CUpdateEngine::Idle);
    progress.Clear();
    observer.events.clear();
    sent.clear();
}

bool EngineTest::DeliverOne() {
    if (link.Queue().empty()) {
        return false;
    }
    const Tarn::Port::SLoopbackFrame& frame = link.Queue().front();
    if (frame.from == &link.Host()) {
        // The cast gives null for a frame of another protocol, and transferClient then keeps its
        // earlier value.
        if (auto* client = dynamic_cast<CITProtocol*>(frame.sender)) {
            transferClient = client;
        }
        sent.push_back(
            {WordAt(frame.bytes, kProtocolIdOffset), WordAt(frame.bytes, kMessageIdOffset)});
    }
    return link.DeliverOne();
}

void EngineTest::DeliverAll() {
    while (DeliverOne()) {
    }
}

void EngineTest::RunToQuiet() {
    // Frames go first because they may ask for a reboot, and a completed reboot brings new frames.
    // A full update from StartUpdate takes three passes: up to the reboot into update mode, up to
    // the restart, and the final reconnect, after which CompleteReboot returns false.
    do {
        DeliverAll();
    } while (instrument->CompleteReboot());
}

long EngineTest::CountSent(uint32_t protocolId, uint32_t messageId) const {
    return std::count(sent.begin(), sent.end(), SSentFrame{protocolId, messageId});
}

std::vector<uint8_t> EmbeddedCopy() {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    return std::vector<uint8_t>(firmware.data, firmware.data + firmware.size);
}

} // namespace VelaTest
