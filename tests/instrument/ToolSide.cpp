/*
 * Implements the sending half of the tool's end. Each method fills in one message and passes it to
 * SendFrom, which writes it into a frame and sends it through the protocol. The three protocol
 * classes register with the port when built and unregister when destroyed, and replies come back
 * through their handlers.
 */
#include "tests/instrument/ToolSide.h"

#include <vector>

namespace VelaTest {

namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

namespace {

// Room for the largest data block a test sends.
constexpr uint32_t kToolFrameSize = 0x20000;

} // namespace

void SendFrom(Tarn::Port::CMsgBase& message, Tarn::Port::CProtocolBase& from) {
    // A new frame for each message, so nothing of an earlier one can remain in it. It is gone on
    // return, so Send must have finished with the bytes by then.
    std::vector<uint8_t> frame(kToolFrameSize);
    CBitStream stream;
    // The stream measures its room in bits, hence the multiplication.
    stream.Attach(frame.data(), kToolFrameSize * kBitsPerByte);
    message.Write(stream);
    from.Send(stream);
}

CToolControl::CToolControl(Tarn::Port::CPortBase& port) : CCtrlBase(&port), m_port(port) {
    // Makes the port aware of this protocol, so that it can be handed incoming messages.
    m_port.Register(this);
}

CToolControl::~CToolControl() {
    // Removes the port's link to this object before it goes away; the port must therefore outlive
    // it.
    m_port.Unregister(this);
}

void CToolControl::QueryVersion() {
    Ctrl::CQryVersion query(this);
    SendFrom(query, *this);
}

void CToolControl::QueryProtocols() {
    Ctrl::CQryProtocol query(this);
    SendFrom(query, *this);
}

void CToolControl::QueryVersionSpec(int mode) {
    Ctrl::CQryVersionSpec query(this);
    query.mode = mode;
    SendFrom(query, *this);
}

void CToolControl::Reboot(int mode) {
    Ctrl::CReqReboot request(this);
    request.mode = mode;
    SendFrom(request, *this);
}

CToolTransfer::CToolTransfer(Tarn::Port::CPortBase& port) : CITBase(&port, kVersion), m_port(port) {
    m_port.Register(this);
}

CToolTransfer::~CToolTransfer() {
    m_port.Unregister(this);
}

void CToolTransfer::QueryInfo() {
    IT::CQryInfo query(this);
    SendFrom(query, *this);
}

void CToolTransfer::Erase(uint32_t block, uint16_t memory, uint16_t reserved) {
    IT::CReqErase request(this);
    request.memory = memory;
    // Passed on as given, so that a test can send a value other than 0 and see it refused.
    request.reserved = reserved;
    request.block = block;
    SendFrom(request, *this);
}

void CToolTransfer::Begin(uint32_t address, uint32_t length, uint16_t memory, uint16_t reserved) {
    IT::CReqXfrBegin request(this);
    request.memory = memory;
    request.reserved = reserved;
    request.address = address;
    request.length = length;
    SendFrom(request, *this);
}

void CToolTransfer::Data(const uint8_t* bytes, uint32_t length) {
    IT::CReqXfrData request(this);
    request.length = length;
    // Points at the caller's bytes without copying them. The message is written and sent before
    // this method returns, so the buffer has to last no longer than the call.
    request.data = bytes;
    SendFrom(request, *this);
}

void CToolTransfer::End(uint16_t checksum) {
    IT::CReqXfrEnd request(this);
    // Not calculated or checked here, which lets a test close a transfer with a wrong sum.
    request.checksum = checksum;
    SendFrom(request, *this);
}

CToolDisplay::CToolDisplay(Tarn::Port::CPortBase& port) : CUIBase(&port), m_port(port) {
    m_port.Register(this);
}

CToolDisplay::~CToolDisplay() {
    m_port.Unregister(this);
}

void CToolDisplay::QueryInfo() {
    UI::CQryInfo query(this);
    SendFrom(query, *this);
}

void CToolDisplay::Begin() {
    UI::CReqBegin request(this);
    SendFrom(request, *this);
}

void CToolDisplay::End() {
    UI::CReqEnd request(this);
    SendFrom(request, *this);
}

void CToolDisplay::Text(uint8_t display, const char* text, uint8_t spare) {
    UI::CReqText request(this);
    request.display = display;
    // Normally 0; the display tests set it to 1 to make the message unusable.
    request.reserved2 = spare;
    request.SetText(text);
    SendFrom(request, *this);
}

void CToolDisplay::Progress(uint8_t display, uint8_t value, uint8_t flag, uint8_t spare) {
    UI::CReqProgress request(this);
    request.display = display;
    // Not adapted to the display: the caller has to choose the flag that suits it.
    request.flag = flag;
    request.reserved = spare;
    request.value = value;
    SendFrom(request, *this);
}

} // namespace VelaTest
