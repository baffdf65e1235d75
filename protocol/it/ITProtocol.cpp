#include "protocol/it/ITProtocol.h"

#include "port/Sum16.h"
#include "protocol/ui/UIProtocol.h"

#include <wx/utils.h>

#include <algorithm>
#include <string>

using Holm::Protocol::UI::CUIProtocol;
using Tarn::Protocol::IT::CAckErase;
using Tarn::Protocol::IT::CAckReset;
using Tarn::Protocol::IT::CAckXfrBegin;
using Tarn::Protocol::IT::CAckXfrData;
using Tarn::Protocol::IT::CAckXfrEnd;
using Tarn::Protocol::IT::CQryInfo;
using Tarn::Protocol::IT::CReqErase;
using Tarn::Protocol::IT::CReqXfrBegin;
using Tarn::Protocol::IT::CReqXfrData;
using Tarn::Protocol::IT::CReqXfrEnd;
using Tarn::Protocol::IT::CRpyInfo;
using Tarn::Protocol::IT::InfoTable;
using Tarn::Protocol::UI::DisplayInfo;

namespace {

// The window's gauge: erasing fills the first half, the data the second.
constexpr double kPhasePercent = 50.0;
constexpr int kErasedPercent = static_cast<int>(kPhasePercent);
// The instrument needs a moment after its last erase before it takes the transfer.
constexpr long kAfterErasePauseMs = 50;
// A display answers within milliseconds: one that has not answered after this long is late, and
// the window says what the transfer waits for until the display answers or is given up.
constexpr int kDisplayNoticeMs = 2000;
constexpr const char* kDisplayWaitText = "Waiting for the instrument's display...";
// The instrument's display lines are 16 characters long.
constexpr const char* kErasingText = "Erasing...      ";
constexpr const char* kReceivingText = "Receiving...    ";
// The instrument's display shows 0 to 14 while erasing and 65 to 100 while the image goes out.
constexpr double kEraseDisplayDivisor = 3.3333333333333335;
constexpr double kDataDisplayDivisor = 1.4285714285714286;
constexpr double kDataDisplayBase = 30.0;

// The body of the largest request other than the data.
constexpr uint32_t kXfrBeginBodySize = sizeof(CReqXfrBegin::memory) +
                                       sizeof(CReqXfrBegin::reserved) +
                                       sizeof(CReqXfrBegin::address) + sizeof(CReqXfrBegin::length);
// The body of the display's texts: display, two bytes, the character count and the 16 characters.
constexpr uint32_t kDisplayTextBodySize = sizeof(Tarn::Protocol::UI::CReqText::display) +
                                          sizeof(Tarn::Protocol::UI::CReqText::reserved1) +
                                          sizeof(Tarn::Protocol::UI::CReqText::reserved2) +
                                          sizeof(uint32_t) +
                                          std::char_traits<char>::length(kErasingText);
static_assert(std::char_traits<char>::length(kErasingText) ==
              std::char_traits<char>::length(kReceivingText));

uint32_t FrameOverhead(const Tarn::Port::CPortBase& port) {
    return static_cast<uint32_t>(port.HeaderSize() + port.TrailerSize());
}

// As many data bytes as fit into one frame beside the header, the length word and the trailer;
// 0 when not even one does.
uint32_t BlockSizeFor(const Tarn::Port::CPortBase& port, uint32_t frameSize) {
    const uint32_t overhead = FrameOverhead(port) + Tarn::Protocol::IT::kBlockLengthSize;
    return frameSize > overhead ? frameSize - overhead : 0;
}

// Erase blocks needed for length bytes, rounded up; blockSize is not 0.
uint32_t BlocksFor(uint32_t length, uint32_t blockSize) {
    return length / blockSize + (length % blockSize != 0 ? 1 : 0);
}

// The quotients are taken in double precision before the scaling and truncated, so 29 of 50
// blocks show 28.
int ErasePercent(uint32_t erased, uint32_t blocks) {
    return static_cast<int>(static_cast<double>(erased) / blocks * kPhasePercent);
}

int DataPercent(uint32_t sent, uint32_t length) {
    return static_cast<int>(static_cast<double>(sent) / length * kPhasePercent + kPhasePercent);
}

int EraseDisplayValue(int percent) {
    return static_cast<int>(percent / kEraseDisplayDivisor);
}

int DataDisplayValue(int percent) {
    return static_cast<int>(percent / kDataDisplayDivisor + kDataDisplayBase);
}

bool HasTextDisplay(unsigned count, const DisplayInfo* displays) {
    return std::any_of(displays, displays + count, [](const DisplayInfo& display) {
        return display.kind == Tarn::Protocol::UI::kTextDisplayKind;
    });
}

} // namespace

bool CITProtocol::FitsEveryRequest(const Tarn::Port::CPortBase& port, uint32_t frameSize,
                                   bool useDisplay) {
    const uint32_t body =
        useDisplay ? std::max(kXfrBeginBodySize, kDisplayTextBodySize) : kXfrBeginBodySize;
    return frameSize >= FrameOverhead(port) + body;
}

wxString CITProtocol::FrameTooSmallText(uint32_t frameSize) {
    return wxString::Format("ERROR: Instrument takes messages of only %u bytes, too short for the "
                            "update.",
                            frameSize);
}

CITProtocol::CITProtocol(Tarn::Port::CPortBase* port, IITFinish* owner, IProgress* progress,
                         uint8_t* frameBuffer, uint32_t frameSize, bool useDisplay)
    : CITBase(port, kVersion), m_port(port), m_owner(owner), m_progress(progress),
      m_useDisplay(useDisplay), m_frameBuffer(frameBuffer),
      m_frameSize(std::min(frameSize, Tarn::Port::kMaxFrameSize)),
      m_blockSize(BlockSizeFor(*port, m_frameSize)),
      m_blockBuffer(std::make_unique<uint8_t[]>(m_blockSize)) {}

CITProtocol::~CITProtocol() {
    m_port->Unregister(this);
}

bool CITProtocol::StartImage(const uint8_t* data, uint32_t length) {
    m_imageData = data;
    m_imageLength = length;
    if (length == 0) {
        Fail("ERROR: The update image is empty.");
    } else if (!FitsEveryRequest(*m_port, m_frameSize, m_useDisplay)) {
        Fail(FrameTooSmallText(m_frameSize));
    } else if (m_useDisplay) {
        m_state = StartingDisplay;
        StartDisplay();
    } else {
        QueryTargetInfo();
    }
    return true;
}

// The transfer waits until the display is begun, refused or broken. The old display client leaves
// slot 6 before the new one takes it.
void CITProtocol::StartDisplay() {
    m_display.reset();
    m_display = std::make_unique<CUIProtocol>(m_port, this);
    // Armed first: a query whose send fails gives the display up at once, and the transfer's next
    // request arms the reply time-out in place of the notice.
    StartTimeout(kDisplayNoticeMs);
    m_display->QueryInfo();
}

void CITProtocol::OnInfoRecevied(bool, unsigned count, const DisplayInfo* displays) {
    m_textDisplay = HasTextDisplay(count, displays);
    if (m_state != StartingDisplay) {
        FailUnexpected("Unexpected OnInfoRecevied. State seems broken (%d).");
        return;
    }
    if (m_display->Begin() != CUIProtocol::UI_OK) {
        AfterUIBegin();
    }
}

void CITProtocol::UIBeginFinished(bool) {
    AfterUIBegin();
}

void CITProtocol::AfterUIBegin() {
    if (m_state != StartingDisplay) {
        FailUnexpected("Unexpected AfterUIBegin. State seems broken (%d).");
        return;
    }
    QueryTargetInfo();
}

void CITProtocol::QueryTargetInfo() {
    CQryInfo query(this);
    SendRequest(query, WaitInfo);
}

void CITProtocol::OnRpyInfo(const CRpyInfo& message) {
    if (!Awaits(WaitInfo, "Unexpected CRpyInfo message. State seems broken (%d).")) {
        return;
    }
    const InfoTable& table = message.tables[0];
    if (table.EntryCount() == 0) {
        Fail("ERROR: Instrument reported no flash memory for the update.");
        return;
    }
    if (table.entries[0].blockSize == 0) {
        Fail("ERROR: Instrument reported an erase block size of 0.");
        return;
    }
    m_flashAddress = table.entries[0].address;
    m_eraseBlocks = BlocksFor(m_imageLength, table.entries[0].blockSize);
    m_eraseIndex = 0;
    StartErasing();
}

void CITProtocol::StartErasing() {
    if (!m_useDisplay) {
        EraseFirstBlock();
    } else if (m_textDisplay) {
        m_state = EraseTextShown;
        m_display->ShowText(kErasingText);
        AfterUIText();
    } else {
        m_state = EraseStart;
        m_display->ShowProgress(0);
        AfterUIProgress();
    }
}

void CITProtocol::EraseFirstBlock() {
    m_progress->ShowMessage("Freeing space for update...");
    m_progress->SetProgress(0);
    SendErase();
}

void CITProtocol::EraseNextBlock() {
    SendErase();
}

void CITProtocol::SendErase() {
    CReqErase erase(this);
    erase.memory = Tarn::Protocol::IT::kFlashMemory;
    erase.block = m_eraseIndex;
    SendRequest(erase, WaitErase);
}

void CITProtocol::OnAckErase(const CAckErase& message) {
    if (!Awaits(WaitErase, "Unexpected CAckErase message. State seems broken (%d).")) {
        return;
    }
    if (message.result != 0) {
        Fail(wxString::Format("ERROR: Instrument could not erase its flash (result %d).",
                              message.result));
        return;
    }
    ++m_eraseIndex;
    if (m_eraseIndex < m_eraseBlocks) {
        ShowEraseProgress();
    } else {
        AfterErasing();
    }
}

void CITProtocol::ShowEraseProgress() {
    const int percent = ErasePercent(m_eraseIndex, m_eraseBlocks);
    m_progress->SetProgress(percent);
    if (m_useDisplay) {
        m_state = EraseProgressShown;
        m_display->ShowProgress(EraseDisplayValue(percent));
        AfterUIProgress();
    } else {
        EraseNextBlock();
    }
}

void CITProtocol::AfterErasing() {
    m_progress->SetProgress(kErasedPercent);
    Pause(kAfterErasePauseMs);
    if (m_textDisplay) {
        m_state = ReceiveTextShown;
        m_display->ShowText(kReceivingText);
        AfterUIText();
    } else {
        BeginTransfer();
    }
}

void CITProtocol::BeginTransfer() {
    m_progress->ShowMessage("Sending update...");
    m_imageChecksum = 0;
    m_imageRemaining = m_imageLength;
    m_imageOffset = 0;
    CReqXfrBegin begin(this);
    begin.memory = Tarn::Protocol::IT::kFlashMemory;
    begin.address = m_flashAddress;
    begin.length = m_imageLength;
    SendRequest(begin, WaitBegin);
}

void CITProtocol::OnAckXfrBegin(const CAckXfrBegin& message) {
    if (!Awaits(WaitBegin, "Unexpected CAckXfrBegin message. State seems broken (%d).")) {
        return;
    }
    if (message.result != 0) {
        Fail("ERROR: Unable to initiate data transfer.");
        return;
    }
    // The first block goes out as if an empty block had been acknowledged.
    m_state = WaitData;
    AfterDataAcknowledged();
}

void CITProtocol::OnAckXfrData(const CAckXfrData& message) {
    if (!Awaits(WaitData, "Unexpected CAckXfrData message. State seems broken (%d).")) {
        return;
    }
    if (message.result != 0) {
        Fail(wxString::Format("ERROR: Instrument refused the update data (result %d).",
                              message.result));
        return;
    }
    AfterDataAcknowledged();
}

void CITProtocol::AfterDataAcknowledged() {
    const int percent = DataPercent(m_imageLength - m_imageRemaining, m_imageLength);
    m_progress->SetProgress(percent);
    if (m_useDisplay) {
        m_state = DataProgressShown;
        m_display->ShowProgress(DataDisplayValue(percent));
        AfterUIProgress();
    } else {
        SendNextBlock();
    }
}

void CITProtocol::SendNextBlock() {
    if (m_imageRemaining > 0) {
        SendBlock();
    } else {
        SendEnd();
    }
}

void CITProtocol::SendBlock() {
    const uint32_t count = std::min(m_blockSize, m_imageRemaining);
    std::copy_n(m_imageData + m_imageOffset, count, m_blockBuffer.get());
    m_imageChecksum = Sum16(m_blockBuffer.get(), count, m_imageChecksum);
    m_imageOffset += count;
    m_imageRemaining -= count;
    CReqXfrData data(this);
    data.length = count;
    data.data = m_blockBuffer.get();
    SendRequest(data, WaitData);
}

void CITProtocol::SendEnd() {
    CReqXfrEnd end(this);
    end.checksum = m_imageChecksum;
    SendRequest(end, WaitEnd);
}

void CITProtocol::OnAckXfrEnd(const CAckXfrEnd& message) {
    if (!Awaits(WaitEnd, "Unexpected CAckXfrEnd message. State seems broken (%d).")) {
        return;
    }
    if (message.result != 0) {
        Fail(wxString::Format("ERROR: Instrument rejected the update checksum (result %d).",
                              message.result));
        return;
    }
    m_state = Done;
    if (m_useDisplay) {
        EndDisplay();
    } else {
        FinishTransfer();
    }
}

void CITProtocol::AfterUIText() {
    switch (m_state) {
    case EraseTextShown:
        m_state = EraseStart;
        m_display->ShowProgress(0);
        AfterUIProgress();
        return;
    case ReceiveTextShown:
        BeginTransfer();
        return;
    default:
        FailUnexpected("Unexpected AfterUIText. State seems broken (%d).");
        return;
    }
}

void CITProtocol::AfterUIProgress() {
    switch (m_state) {
    case DataProgressShown:
        SendNextBlock();
        return;
    case EraseStart:
        EraseFirstBlock();
        return;
    case EraseProgressShown:
        EraseNextBlock();
        return;
    default:
        Fail("ERROR: Progress sending failed");
        return;
    }
}

void CITProtocol::EndDisplay() {
    StartTimeout(kDisplayNoticeMs);
    if (m_display->End() != CUIProtocol::UI_OK) {
        FinishTransfer();
    }
}

void CITProtocol::UIEndFinished(bool) {
    FinishTransfer();
}

// After a failure the owner has heard already; TellOwner does not tell it again.
void CITProtocol::FinishTransfer() {
    StopTimeout();
    TellOwner(true);
}

// Called from inside the display client's handler: the client is kept, silent, until this one
// goes. Only a transfer waiting for the display can be held up by it.
void CITProtocol::OnUIBroken() {
    m_useDisplay = false;
    m_textDisplay = false;
    if (m_state == StartingDisplay) {
        QueryTargetInfo();
    } else if (m_state == Done) {
        FinishTransfer();
    }
}

void CITProtocol::Pause(long milliseconds) {
    wxMilliSleep(milliseconds);
}

// While the transfer waits for the display only the display's own time-out gives it up; the
// client's timer then only notes that the display is late.
void CITProtocol::OnTimeout() {
    if (AwaitsDisplay()) {
        m_progress->ShowMessage(kDisplayWaitText);
        return;
    }
    Fail("ERROR: Timeout: No reply from synth");
}

bool CITProtocol::AwaitsDisplay() const {
    return m_state == StartingDisplay || (m_state == Done && !m_ownerTold);
}

void CITProtocol::OnError(const Tarn::Port::SPortError& error) {
    if (m_state == Done) {
        return;
    }
    Fail(wxString::Format("CITProtocol::OnError %d (%s)", error.code, ErrorText(error)));
}

// Once the image is acknowledged nothing the instrument sends can undo it, and after a failure
// nothing may follow its text: stray replies are ignored then, and the time-out left as it is.
bool CITProtocol::Awaits(EState awaited, const char* unexpectedFormat) {
    if (m_state == awaited) {
        StopTimeout();
        return true;
    }
    if (m_state != Done && m_state != Failed) {
        FailUnexpected(unexpectedFormat);
    }
    return false;
}

void CITProtocol::Abandon() {
    m_ownerTold = true;
    m_state = Failed;
    StopTimeout();
    if (m_display != nullptr) {
        m_display->StopTimeout();
    }
}

void CITProtocol::SendRequest(Tarn::Port::CMsgBase& request, EState next) {
    CBitStream stream;
    stream.Attach(m_frameBuffer, m_frameSize * kBitsPerByte);
    request.Write(stream);
    m_state = next;
    // Armed first: a send that fails reports to every protocol at once, and that failure must
    // not be followed by a time-out armed after it.
    StartTimeout(Holm::Port::ReplyTimeoutMs());
    Send(stream);
}

// A failure ends the exchange: its text is the last, and no later time-out may replace it.
void CITProtocol::Fail(const wxString& text) {
    if (m_state == Failed) {
        return;
    }
    StopTimeout();
    m_progress->ShowMessage(text);
    m_state = Failed;
    TellOwner(false);
}

void CITProtocol::FailUnexpected(const char* format) {
    Fail(wxString::Format(format, static_cast<int>(m_state)));
}

void CITProtocol::TellOwner(bool ok) {
    if (m_ownerTold) {
        return;
    }
    m_ownerTold = true;
    m_owner->ITProtocolFinished(ok);
}
