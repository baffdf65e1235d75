/*
 * Ties the programs, flash, reply channel and protocol servers to the device end of the link and
 * moves them through plugging, rebooting and vanishing. Servers call back into Admit() before
 * handling a request, which is where restarts, oversized frames and the vanish fault take effect.
 * A reboot runs in a fixed order: disconnect, choose the program, register its servers, connect.
 * The flash is judged only on the way into the operating system.
 */
#include "instrument/VirtualInstrument.h"

#include "tools/cab/Verifier.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

namespace Instrument {

using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using Tarn::Protocol::Ctrl::kModeUpdate;

// The servers keep references to the channel, programs and flash, so those members must stay
// declared before them.
CVirtualInstrument::CVirtualInstrument(Tarn::Port::CLoopbackLink& link,
                                       const SInstrumentConfig& config)
    : m_link(link), m_stayInOperatingSystem(config.faults.stayInOperatingSystem),
      m_installedVersion(config.faults.installedVersion),
      m_installedBuild(config.faults.installedBuild), m_maxMessageSize(config.maxMessageSize),
      m_programs(config), m_flash(config.flash), m_channel(config.faults.replies),
      m_control(link.Device(), *this, m_channel, m_programs),
      m_transfer(link.Device(), *this, m_channel, m_flash),
      m_display(link.Device(), *this, m_channel, config.displayCount, config.displays) {
    ServeListedProtocols();
}

CVirtualInstrument::~CVirtualInstrument() = default;

SIdentification CVirtualInstrument::Identification() const {
    const SVersion running = m_programs.RunningVersion();
    return SIdentification{kVelaSonetProductId, kProgramKindMain, kModelName,
                           running.version,     running.build,    m_maxMessageSize};
}

void CVirtualInstrument::Plug() {
    if (m_linkState == ELinkState::Plugged) {
        return;
    }
    // Plugging in also ends the Vanished state, which only this and Unplug() leave.
    m_linkState = ELinkState::Plugged;
    Connect();
}

void CVirtualInstrument::Unplug() {
    // After a vanish the link is already down, so there is nothing to disconnect, but the state
    // still becomes Unplugged.
    if (m_linkState == ELinkState::Plugged) {
        Disconnect();
    }
    if (m_programs.PendingReboot()) {
        Boot(*m_programs.PendingReboot());
    }
    m_linkState = ELinkState::Unplugged;
}

bool CVirtualInstrument::CompleteReboot() {
    if (!m_programs.PendingReboot() || m_linkState != ELinkState::Plugged) {
        return false;
    }
    // Disconnecting first ends an open transfer and drops delayed replies before the program
    // changes, so nothing from the old program reaches the new connection.
    Disconnect();
    Boot(*m_programs.PendingReboot());
    Connect();
    return true;
}

bool CVirtualInstrument::Admit(const Tarn::Port::SMsgHeader& header) {
    // Restarting: whatever comes now is lost. A frame larger than the instrument takes is lost
    // too, as a transfer it cannot hold.
    if (m_programs.PendingReboot() ||
        header.bodyLength + Tarn::Port::kMinFrameSize > m_maxMessageSize) {
        return false;
    }
    // The channel is asked last, so frames lost above do not count towards a fault's occurrence.
    // If the second erase is to fail, one lost during a restart is not the first.
    if (m_channel.Admit(header) == EAdmission::Vanish) {
        Vanish();
        return false;
    }
    return true;
}

void CVirtualInstrument::Connect() {
    const SIdentification identity = Identification();
    CUSBDeviceInfo record(0);
    record.SetProductId(identity.productId);
    record.SetProgramKind(identity.programKind);
    record.SetProductName(identity.productName);
    record.SetVersion(identity.version);
    record.SetBuild(identity.build);
    record.SetMaxMessageSize(identity.maxMessageSize);
    // The record and frame limits are set before the link connects, so whoever reacts to the
    // connection already finds the running program's version and build.
    m_link.Host().SetDeviceInfo(record);
    m_link.Host().SetMaxMessageSize(static_cast<int>(m_maxMessageSize));
    m_link.Device().SetMaxMessageSize(static_cast<int>(m_maxMessageSize));
    m_link.Connect();
}

void CVirtualInstrument::Disconnect() {
    m_channel.DropDelayed();
    m_link.Disconnect();
}

void CVirtualInstrument::Vanish() {
    // Unlike Unplug(), this runs no reboot: Admit() gets here only when none is pending.
    m_linkState = ELinkState::Vanished;
    Disconnect();
}

void CVirtualInstrument::Boot(int mode) {
    // A mode code other than kModeUpdate leads to the operating system, as does kModeUpdate itself
    // when the fault keeps the instrument there.
    if (mode == kModeUpdate && !m_stayInOperatingSystem) {
        m_programs.StartUpdateProgram();
    } else {
        BootOperatingSystem();
    }
    // The two programs may list different protocols, so registration has to follow the switch and
    // precede the next connect.
    ServeListedProtocols();
}

void CVirtualInstrument::BootOperatingSystem() {
    // An unchanged flash keeps the installed version as it is. Once a block has been erased and no
    // transfer completed, the check finds no image and the operating system is gone.
    if (m_flash.ChangedSinceCheck()) {
        m_programs.Install(CheckReceivedImage());
        // Without this mark, each later restart would check the same contents again.
        m_flash.MarkChecked();
    }
    if (m_programs.OperatingSystem()) {
        m_programs.StartOperatingSystem();
    } else {
        m_programs.StartUpdateProgram();
    }
}

std::optional<SVersion> CVirtualInstrument::CheckReceivedImage() const {
    const std::optional<SReceivedImage>& received = m_transfer.Received();
    if (!received) {
        return std::nullopt;
    }
    const uint8_t* container = m_flash.At(received->address);
    // Verification comes before the container is parsed, so the directory and image readers below
    // work only on contents that passed it.
    if (!CabTool::VerifyContainer(container, received->length).valid) {
        return std::nullopt;
    }
    const CCabFile directory(container, received->length);
    // Image 0 is read in place in the flash; its offset counts from the container's start.
    const CBinFile image(container + directory.Offset(0), directory.Length(0));
    // Each override stands alone: with only a build of 99 configured, the version still comes from
    // the image.
    return SVersion{m_installedVersion.value_or(image.Version()),
                    m_installedBuild.value_or(image.Build())};
}

void CVirtualInstrument::ServeListedProtocols() {
    // The control protocol is not switched here; only the transfer and display servers follow the
    // table.
    const ProtocolVersions& listed = m_programs.Protocols();
    Serve(m_transfer, listed[Tarn::Port::kProtocolImageTransfer] != kNotListed);
    Serve(m_display, listed[Tarn::Port::kProtocolDisplay] != kNotListed);
}

// Runs at construction and at every boot, even when the listing has not changed since the last
// call.
void CVirtualInstrument::Serve(Tarn::Port::CProtocolBase& server, bool listed) {
    if (listed) {
        m_link.Device().Register(&server);
    } else {
        m_link.Device().Unregister(&server);
    }
}

} // namespace Instrument
