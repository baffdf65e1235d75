#include "update/UpdateEngine.h"

#include "port/BitStream.h"
#include "port/MsgBase.h"
#include "port/VelaSonet.h"
#include "protocol/Progress.h"
#include "protocol/it/ITProtocol.h"
#include "update/BinFile.h"
#include "update/CabFile.h"
#include "update/UpdateCompletion.h"

#include <algorithm>
#include <wx/app.h>

using namespace Tarn::Protocol::Ctrl;
using Tarn::Port::SPortError;

namespace {

constexpr uint16_t kUnavailable = 0xFFFF;
// Transport codes of a failed bulk-pipe read and a failed interrupt-pipe read: expected while the
// instrument reboots or sits idle, so they are not worth a message then.
constexpr int kBulkReadFailed = 19;
constexpr int kInterruptReadFailed = 21;
// The largest control request the engine sends in a sequence, a CQryVersionSpec or a CReqReboot,
// has a one-byte body: an instrument must take frames of that size to be queried.
constexpr uint32_t kControlQueryBodySize = 1;
// Room for every control request the engine can build, the boot request's four-byte address the
// largest: the buffer never holds less, so no write leaves it whatever the instrument takes.
constexpr uint32_t kControlFrameRoom = Tarn::Port::kMinFrameSize + sizeof(uint32_t);
// A reboot takes a few seconds: an instrument away this long has been unplugged, or plugged into
// another port, which the port does not follow.
constexpr int kAwayReminderMs = 30000;

} // namespace

CUpdateEngine::CUpdateEngine(IProgress* progress, Tarn::Port::CPortUSBBase* port,
                             IUpdateCompletion* completion)
    : CCtrlBase(port), progress(progress), port(port), completion(completion) {
    port->Register(this);
    state = Idle;
}

CUpdateEngine::~CUpdateEngine() {
    port->Unregister(this);
    transfer.reset();
    StopTimeout();
}

wxString CUpdateEngine::ConnectPrompt() {
    return wxString::Format("Please connect your %s to the USB port.", kModelName);
}

wxString CUpdateEngine::ReconnectPrompt() {
    return wxString::Format("Still waiting for your %s. Please reconnect it to the same USB port.",
                            kModelName);
}

wxString CUpdateEngine::FormatVersion(uint16_t version, uint16_t build) {
    const wxString suffix = version % 2 != 0 ? wxString::Format(", build %d", build) : wxString();
    return wxString::Format("v%.2f%s", version / 100.0, suffix);
}

bool CUpdateEngine::CheckImage(const uint8_t* data, uint32_t size) {
    imageChecked = false;
    // A missing container reads as an empty one.
    const CCabFile cab(data, data != nullptr ? size : 0);
    if (!cab.Validate()) {
        progress->SetStatus("ERROR: Resource CAB-file does not validate.");
        progress->ShowMessage("ERROR: Resource CAB-file does note validate.");
        return false;
    }
    // Entry 0 must name the OS image; an unused entry names no bytes of the container at all.
    if (!cab.Entry(0).IsUsed() || cab.Offset(0) == 0) {
        progress->SetStatus("ERROR: Resource CAB-file parse error.");
        progress->ShowMessage("ERROR: Resource CAB-file parse error.");
        return false;
    }
    const CBinFile os(data + cab.Offset(0), cab.Length(0));
    if (!os.Validate()) {
        progress->SetStatus("ERROR: OS BinFile seems broken. Checksum does not match.");
        progress->ShowMessage("ERROR: OS BinFile seems broken. Checksum does not match.");
        return false;
    }
    imageVersion = os.Version();
    imageBuild = os.Build();
    imageChecked = true;
    progress->SetOsText(FormatVersion(imageVersion, imageBuild));
    return true;
}

// The container is taken only once the start is accepted: a refused press must not replace the one
// an update in progress is sending.
bool CUpdateEngine::StartUpdate(const uint8_t* data, uint32_t size) {
    if (!PrepareTransfer()) {
        return false;
    }
    // A container that is missing or failed its check at start is refused like a bad directory.
    if (data == nullptr || !imageChecked || !CCabFile(data, size).Validate()) {
        progress->SetStatus("ERROR: CAB-file header is invalid.");
        progress->ShowMessage("ERROR: CAB-file header is invalid.");
        return false;
    }
    imageData = data;
    imageSize = size;
    updateRunning = true;
    // The instrument that leaves for its reboots is the one that must come back.
    port->FollowDevice();
    QueryVersion();
    return true;
}

bool CUpdateEngine::IsBusy() const {
    return state != Idle && state != Failed;
}

bool CUpdateEngine::PrepareTransfer() {
    if (state != Idle) {
        progress->ShowMessage("Cannot process files if not idle.");
        return false;
    }
    if (!port->IsOpen()) {
        progress->ShowMessage(wxString::Format("ERROR: No %s connected.", kModelName));
        return false;
    }
    // Only the control queries are checked here: the update program, which takes the transfer,
    // may announce other frames, and is checked when the transfer starts.
    const uint32_t size = MaxFrameSize();
    if (size <
        static_cast<uint32_t>(port->HeaderSize() + port->TrailerSize()) + kControlQueryBodySize) {
        progress->ShowMessage(CITProtocol::FrameTooSmallText(size));
        return false;
    }
    SizeMessageBuffer();
    return true;
}

// What the device announces, bounded by what the transport carries: an absurd announcement must
// not make the tool allocate gigabytes or build frames the transport cannot write.
uint32_t CUpdateEngine::MaxFrameSize() const {
    return static_cast<uint32_t>(
        std::clamp(port->MaxMessageSize(), 0, static_cast<int>(Tarn::Port::kMaxFrameSize)));
}

// Sizes the send buffer for the frames the connected program takes.
void CUpdateEngine::SizeMessageBuffer() {
    // The previous transfer client borrows the buffer: it goes first.
    transfer.reset();
    messageBufferSize = MaxFrameSize();
    messageBuffer = std::make_unique<uint8_t[]>(BufferRoom());
}

uint32_t CUpdateEngine::BufferRoom() const {
    return std::max(messageBufferSize, kControlFrameRoom);
}

// A message that cannot go (no buffer yet, a frame larger than the instrument takes, a send the
// port refuses without reporting a transport error) ends the sequence with its text: a reboot
// request has no time-out that would notice.
template <class TMessage> void CUpdateEngine::SendMessage(TMessage& message) {
    if (messageBuffer == nullptr) {
        ReportPortError(SPortError{Tarn::Port::PORT_ERROR_SEND_FAILED, 0});
        return;
    }
    CBitStream stream;
    stream.Attach(messageBuffer.get(), BufferRoom() * kBitsPerByte);
    if (static_cast<uint32_t>(message.Write(stream)) > messageBufferSize) {
        Fail(CITProtocol::FrameTooSmallText(messageBufferSize));
        return;
    }
    if (Send(stream) < 0) {
        ReportPortError(SPortError{Tarn::Port::PORT_ERROR_SEND_FAILED, 0});
    }
}

void CUpdateEngine::QueryVersion() {
    rebootAttempts = 0;
    SendVersionQuery();
}

// Armed before the send: a send that fails reports at once, and the failure stops the time-out;
// armed after it, the time-out would outlive the failure.
template <class TMessage> void CUpdateEngine::SendQuery(TMessage& query) {
    StartTimeout(Holm::Port::ReplyTimeoutMs());
    SendMessage(query);
}

void CUpdateEngine::SendVersionQuery() {
    state = AwaitVersion;
    CQryVersion query(this);
    SendQuery(query);
}

void CUpdateEngine::QueryOsVersion() {
    state = AwaitOsVersion;
    CQryVersionSpec query(this);
    query.mode = kModeOperatingSystem;
    SendQuery(query);
}

void CUpdateEngine::QueryBootVersion() {
    state = AwaitBootVersion;
    CQryVersionSpec query(this);
    query.mode = kModeUpdate;
    SendQuery(query);
}

void CUpdateEngine::OnConnect() {
    const CUSBDeviceInfo* device = port->GetDeviceInfo();
    OnInstrumentConnected(device ? device->GetVersion() : kUnavailable,
                          device ? device->GetBuild() : kUnavailable);
}

void CUpdateEngine::OnDisconnect() {
    OnInstrumentDisconnected();
}

void CUpdateEngine::OnInstrumentConnected(uint16_t version, uint16_t build) {
    switch (state) {
    case Idle:
        if (PrepareTransfer()) {
            QueryOsVersion();
        }
        break;
    case WaitUpdateModeReconnect:
        SendVersionQuery();
        break;
    case WaitRestartReconnect:
        CheckRestartedVersion(version, build);
        break;
    default:
        Abandon();
        EndFailedUpdate();
        break;
    }
}

void CUpdateEngine::CheckRestartedVersion(uint16_t version, uint16_t build) {
    if (version != imageVersion || build != imageBuild) {
        Fail(wxString::Format("ERROR: Update seems to have failed. %s has version %u, build %u",
                              ProductName(), unsigned{version}, unsigned{build}));
        return;
    }
    StopTimeout();
    port->StopFollowing();
    progress->ShowMessage("Update completed successfully.");
    state = Idle;
    updateRunning = false;
    if (IUpdateCompletion* sink = Outcome()) {
        sink->OnUpdateCompleted();
    }
}

IUpdateCompletion* CUpdateEngine::Outcome() const {
    return completion != nullptr ? completion
                                 : dynamic_cast<IUpdateCompletion*>(wxAppConsole::GetInstance());
}

// Whatever ends an update but success tells the outcome's sink once, after the failure's text, so
// that what it holds for the update (the system kept awake, the history's record) ends with it.
void CUpdateEngine::EndFailedUpdate() {
    if (!updateRunning) {
        return;
    }
    updateRunning = false;
    if (IUpdateCompletion* sink = Outcome()) {
        sink->OnUpdateFailed();
    }
}

void CUpdateEngine::OnInstrumentDisconnected() {
    switch (state) {
    case Idle:
        if (port->GetDeviceInfo() != nullptr) {
            progress->ShowMessage(wxString::Format("%s disconnected.", ProductName()));
        } else {
            progress->ShowMessage(ConnectPrompt());
        }
        progress->EnableUpdate(false);
        break;
    case Failed:
        // A failed transfer client has nothing left to do once its instrument is gone.
        transfer.reset();
        state = Idle;
        break;
    case RebootingToUpdateMode:
        progress->ShowMessage("Rebooting to update mode...");
        state = WaitUpdateModeReconnect;
        StartTimeout(kAwayReminderMs);
        break;
    case Restarting:
        progress->ShowMessage("Waiting for reboot to complete...");
        state = WaitRestartReconnect;
        StartTimeout(kAwayReminderMs);
        break;
    default:
        ReportLostContact();
        break;
    }
}

// The instrument left in the middle of a sequence. It is gone already, so the engine does not wait
// for a disconnect: plugging it in again starts afresh and lets the update be run again.
void CUpdateEngine::ReportLostContact() {
    StopTimeout();
    port->StopFollowing();
    // The transfer ends with the instrument: a client left behind would report its own late
    // failure, and that would fail the next sequence before it starts.
    transfer.reset();
    if (port->GetDeviceInfo() != nullptr) {
        progress->ShowMessage(wxString::Format("ERROR: Lost contact with %s.", ProductName()));
    } else {
        progress->ShowMessage("ERROR: Lost contact with instrument");
    }
    state = Idle;
    progress->EnableUpdate(false);
    EndFailedUpdate();
}

// A CRpyVersionSpec the engine is not waiting for is ignored and leaves the time-out armed:
// disarming it would let the engine wait forever for the reply it is waiting for.
void CUpdateEngine::OnRpyVersionSpec(const CRpyVersionSpec* reply) {
    if (state == AwaitOsVersion) {
        StopTimeout();
        TakeOsVersion(*reply);
        QueryBootVersion();
    } else if (state == AwaitBootVersion) {
        StopTimeout();
        TakeBootVersion(*reply);
        state = Idle;
        if (osVersion != kUnavailable && osBuild != kUnavailable) {
            ShowCurrentOs(osVersion, osBuild);
        } else {
            progress->EnableUpdate(true);
        }
    }
}

void CUpdateEngine::TakeOsVersion(const CRpyVersionSpec& reply) {
    if (reply.status == CRpyVersionSpec::kVersionUnavailable) {
        progress->SetStatus("Connected, but unable to get OS version and build.");
        osVersion = osBuild = kUnavailable;
    } else {
        osVersion = reply.versionNumber;
        osBuild = reply.build;
    }
}

void CUpdateEngine::TakeBootVersion(const CRpyVersionSpec& reply) {
    if (reply.status == CRpyVersionSpec::kVersionUnavailable) {
        progress->SetStatus("Connected, but unable to get boot version and build.");
    } else {
        bootVersion = reply.versionNumber;
        bootBuild = reply.build;
    }
}

void CUpdateEngine::ShowCurrentOs(uint16_t version, uint16_t build) {
    progress->EnableUpdate(true);
    progress->SetStatus(wxString::Format("Your current OS is %s.", FormatVersion(version, build)));
}

void CUpdateEngine::OnRpyVersion(const CRpyVersion* reply) {
    StopTimeout();
    if (state != AwaitVersion) {
        FailUnexpected("CRpyVersion message");
    } else if (reply->mode == kModeUpdate) {
        state = AwaitProtocols;
        CQryProtocol query(this);
        SendQuery(query);
    } else if (rebootAttempts != 0) {
        Fail("ERROR: Synth is still not in update mode after reboot.");
    } else {
        ++rebootAttempts;
        state = RebootingToUpdateMode;
        RebootInto(kModeUpdate);
    }
}

void CUpdateEngine::RebootInto(int mode) {
    CReqReboot reboot(this);
    reboot.mode = mode;
    SendMessage(reboot);
}

void CUpdateEngine::OnRpyProtocol(const CRpyProtocol* reply) {
    StopTimeout();
    if (state != AwaitProtocols) {
        FailUnexpected("CRpyProtocol message");
        return;
    }
    if (!reply->supported[Tarn::Port::kProtocolImageTransfer]) {
        Fail("ERROR: Instrument does not support IT-protocol.");
        return;
    }
    useDisplay = reply->supported[Tarn::Port::kProtocolDisplay] &&
                 reply->versions[Tarn::Port::kProtocolDisplay] == 1;
    state = StartingTransfer;
    StartImageTransfer();
}

// The update program may take other frames than the operating system did: the buffer is sized
// anew for it.
void CUpdateEngine::StartImageTransfer() {
    rebootAttempts = 0;
    transfer.reset();
    if (!CITProtocol::FitsEveryRequest(*port, MaxFrameSize(), useDisplay)) {
        Fail(CITProtocol::FrameTooSmallText(MaxFrameSize()));
        return;
    }
    SizeMessageBuffer();
    transfer = std::make_unique<CITProtocol>(port, this, progress, messageBuffer.get(),
                                             messageBufferSize, useDisplay);
    port->Register(transfer.get());
    state = Transferring;
    transfer->StartImage(imageData, imageSize);
}

// A failed client has shown its own text; whenever it comes, the engine adds none.
void CUpdateEngine::ITProtocolFinished(bool ok) {
    if (!ok) {
        if (state == Transferring) {
            Abandon();
            EndFailedUpdate();
        }
    } else if (state != Transferring) {
        FailUnexpected("ITProtocolFinished");
    } else {
        progress->ShowMessage("Restarting...");
        state = Restarting;
        RebootInto(kModeOperatingSystem);
    }
}

void CUpdateEngine::BootCode(uint32_t address) {
    CReqBoot boot(this);
    boot.address = address;
    SendMessage(boot);
    progress->ShowMessage("BIN-file code section started.");
    StopTimeout();
    port->StopFollowing();
    state = Idle;
    updateRunning = false;
}

void CUpdateEngine::GetTargetInfo(int32_t& productId, uint16_t& bootVersionOut,
                                  uint16_t& bootBuildOut) {
    const CUSBDeviceInfo* device = port->GetDeviceInfo();
    productId = device ? device->GetProductId() : -1;
    bootVersionOut = bootVersion;
    bootBuildOut = bootBuild;
}

// Away for longer than a reboot: the user is asked to plug it back where it was, and the wait goes
// on (the port takes no other instrument meanwhile).
void CUpdateEngine::OnTimeout() {
    if (state == WaitUpdateModeReconnect || state == WaitRestartReconnect) {
        progress->ShowMessage(ReconnectPrompt());
        return;
    }
    Fail("ERROR: Timeout: No reply from synth");
}

void CUpdateEngine::OnError(const SPortError& error) {
    if (!IsIgnoredError(error)) {
        ReportPortError(error);
    }
}

void CUpdateEngine::ReportPortError(const SPortError& error) {
    Fail(wxString::Format("CtrlProtocol::OnError %d (%s)", error.code, ErrorText(error)));
}

// While the instrument reboots nothing is awaited from it: whatever the port reports then (the
// instrument leaving, a broken reply to the display's last request) is for the check after the
// reconnect to judge. Idle or failed, only failed reads are expected.
bool CUpdateEngine::IsIgnoredError(const SPortError& error) const {
    if (state == RebootingToUpdateMode || state == Restarting) {
        return true;
    }
    const bool quietState = state == Idle || state == Failed;
    return quietState && (error.code == kBulkReadFailed || error.code == kInterruptReadFailed);
}

// Every failure ends the sequence and its reply time-out: a late expiry must not report a second
// failure after the user has already reconnected. The first failure's text is the one that says
// what went wrong: once Failed, nothing adds another.
void CUpdateEngine::Fail(const wxString& text) {
    if (state == Failed) {
        return;
    }
    Abandon();
    progress->ShowMessage(text);
    EndFailedUpdate();
}

// The transfer client stays until the instrument leaves, but silent: its time-out would otherwise
// fire into a sequence that has already ended.
void CUpdateEngine::Abandon() {
    StopTimeout();
    port->StopFollowing();
    if (transfer != nullptr) {
        transfer->Abandon();
    }
    state = Failed;
}

void CUpdateEngine::FailUnexpected(const char* event) {
    Fail(wxString::Format("Unexpected %s. State seems broken (%d).", event,
                          static_cast<int>(state)));
}

wxString CUpdateEngine::ProductName() const {
    const CUSBDeviceInfo* device = port->GetDeviceInfo();
    return device ? device->GetProductName() : wxString();
}
