// A model of the Vela Sonet 2 as the tool meets it over USB, driven through a loopback link.
#pragma once

#include "instrument/ControlServer.h"
#include "instrument/DisplayServer.h"
#include "instrument/Flash.h"
#include "instrument/InstrumentConfig.h"
#include "instrument/Programs.h"
#include "instrument/ReplyChannel.h"
#include "instrument/RequestGate.h"
#include "instrument/TransferServer.h"
#include "port/LoopbackLink.h"

#include <optional>
#include <string>

namespace Instrument {

// What identification finds on the instrument; version and build are the running program's.
struct SIdentification {
    int32_t productId;
    int32_t programKind;
    std::string productName;
    uint16_t version;
    uint16_t build;
    uint32_t maxMessageSize;
};

// Whether the instrument is on the bus.
enum class ELinkState {
    Unplugged,
    Plugged,
    Vanished, // left the bus on its own and stays away until plugged in again
};

// The instrument: an operating system and an update program, a flash, displays, and the device
// ends of the control, image-transfer and display protocols, all on the device end of a loopback
// link. It answers what it receives as soon as the driver delivers it; a reboot it is asked for
// waits until the driver completes it (a disconnect, the program switch, a connect). On every
// connect it sets the host end's device record and both ends' largest frame; a frame larger than
// that is lost unanswered.
//
// When it restarts into its operating system after its flash changed, it checks what it last
// received like a careful bootloader: only a whole transfer holding a valid container (every used
// image valid, every packed section unpacking to its size and unpacked checksum) becomes the new
// operating system, reporting image 0's version and build; otherwise it has no operating system
// and stays in its update program, so that the update can run again.
//
// Thread: every operation runs on the thread that drives the link (the GUI thread in the tool, a
// test's own thread in tests); the link delivers on that thread too. Errors: none are raised; an
// operation that does not apply in the current state does nothing.
class CVirtualInstrument : private IRequestGate {
public:
    CVirtualInstrument(Tarn::Port::CLoopbackLink& link, const SInstrumentConfig& config);
    // Leaves the device end's slots empty; the link stays as it is.
    ~CVirtualInstrument();
    CVirtualInstrument(const CVirtualInstrument&) = delete;
    CVirtualInstrument& operator=(const CVirtualInstrument&) = delete;

    // Connects the link, running the program that runs now; nothing while plugged in.
    void Plug();
    // Disconnects the link; a pending reboot happens meanwhile (the instrument has its own
    // power). Nothing while unplugged.
    void Unplug();
    ELinkState LinkState() const { return m_linkState; }

    // The mode code of a reboot asked for and not yet completed.
    const std::optional<int>& PendingReboot() const { return m_programs.PendingReboot(); }
    // Carries out the pending reboot: disconnect, start the program, connect. False (and nothing
    // happens) without a pending reboot or while not plugged in.
    bool CompleteReboot();
    // Sends the replies a Delay fault kept back, in order; returns how many. Replies kept back
    // when the link went down are lost.
    int ReleaseDelayedReplies() { return m_channel.ReleaseDelayed(); }
    // How many replies a Delay fault keeps back now.
    size_t DelayedReplyCount() const { return m_channel.DelayedCount(); }
    // The last image closed with a matching checksum since the last transfer began; none
    // otherwise.
    const std::optional<SReceivedImage>& Received() const { return m_transfer.Received(); }

    const CFlash& Flash() const { return m_flash; }
    const SDisplays& Displays() const { return m_display.Displays(); }
    // The control mode code of the running program.
    int Mode() const { return m_programs.Mode(); }
    uint16_t RunningVersion() const { return m_programs.RunningVersion().version; }
    uint16_t RunningBuild() const { return m_programs.RunningVersion().build; }
    SIdentification Identification() const;

private:
    bool Admit(const Tarn::Port::SMsgHeader& header) override;
    void Connect();
    void Disconnect();
    void Vanish();
    void Boot(int mode);
    void BootOperatingSystem();
    // The operating system the flash holds after a change: the received image's, when valid.
    std::optional<SVersion> CheckReceivedImage() const;
    // Registers the image-transfer and display servers while the running program lists them.
    void ServeListedProtocols();
    void Serve(Tarn::Port::CProtocolBase& server, bool listed);

    Tarn::Port::CLoopbackLink& m_link;
    bool m_stayInOperatingSystem;
    std::optional<uint16_t> m_installedVersion;
    std::optional<uint16_t> m_installedBuild;
    uint32_t m_maxMessageSize;
    CPrograms m_programs;
    CFlash m_flash;
    CReplyChannel m_channel;
    CControlServer m_control;
    CTransferServer m_transfer;
    CDisplayServer m_display;
    ELinkState m_linkState = ELinkState::Unplugged;
};

} // namespace Instrument
