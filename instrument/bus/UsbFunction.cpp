/*
 * Feeds request frames to the instrument model one at a time and turns its replies into bulk IN
 * transfers stamped with the time the host may have them. Take tries the kill and garbage
 * triggers, delivers the frame, collects the replies and reports whether the instrument stays on
 * the bus. Replies go from the link's queue through CollectReplies into m_in, which the caller
 * watches with Ready and NextReady and empties with PopReady. Release times for replies the model
 * keeps back wait in m_releases. PopReady counts on a non-empty m_in, and Restart on a pending
 * reboot.
 */
#include "instrument/bus/UsbFunction.h"

#include "instrument/bus/MessageNames.h"
#include "port/MsgBase.h"
#include "port/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "protocol/it/ItMessages.h"

#include <algorithm>
#include <utility>

namespace Instrument {

namespace {

using Tarn::Port::kFrameHeaderSize;
using Tarn::Port::kProtocolControl;
using Tarn::Port::kProtocolImageTransfer;
namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;

// The words of the frame header, by byte offset.
constexpr size_t kProtocolOffset = 4;
constexpr size_t kMessageOffset = 12;
// The block of an erase request follows its memory and reserved fields; an acknowledgement's
// result leads its body.
constexpr size_t kEraseBlockOffset = kFrameHeaderSize + 4;
constexpr size_t kAckResultOffset = kFrameHeaderSize;

// The interrupt packets: the first byte says what happened.
constexpr uint8_t kStartedPacket = 1; // then the image kind of the program started
constexpr uint8_t kRepliedPacket = 2; // then the protocol and message of the reply sent

// A big-endian value of size bytes at offset; 0 past the frame's end.
uint32_t BigEndianAt(const std::vector<uint8_t>& frame, size_t offset, size_t size) {
    if (offset + size > frame.size()) {
        return 0;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        // The first byte ends up highest: 00 00 01 02 gives 0x102, which is 258.
        value = value << 8 | frame[offset + i];
    }
    return value;
}

// A frame too short for a field gives 0 for that number, so any frame can be passed.
SMessageKey KeyOf(const std::vector<uint8_t>& frame) {
    return SMessageKey{BigEndianAt(frame, kProtocolOffset, 4),
                       BigEndianAt(frame, kMessageOffset, 4)};
}

bool Is(const SMessageKey& key, int protocol, uint32_t message) {
    return key.protocolId == static_cast<uint32_t>(protocol) && key.messageId == message;
}

bool Acknowledged(const std::vector<uint8_t>& frame) {
    return BigEndianAt(frame, kAckResultOffset, 2) == CTransferServer::kDone;
}

} // namespace

// m_link is declared before m_instrument, so the link is already built when the model is attached
// to it.
CUsbFunction::CUsbFunction(const SFunctionConfig& config, CEventLog& log)
    : m_config(config), m_log(log), m_instrument(m_link, config.instrument), m_kills(config.kills),
      m_garbage(config.garbage) {}

void CUsbFunction::Start() {
    m_instrument.Plug();
    QueueInterrupt(kStartedPacket, static_cast<uint8_t>(m_instrument.Mode()), 0);
    LogRunning();
}

SRunningProgram CUsbFunction::Running() const {
    return SRunningProgram{static_cast<uint16_t>(m_instrument.Mode()),
                           m_instrument.RunningVersion(), m_instrument.RunningBuild(),
                           m_config.instrument.maxMessageSize};
}

void CUsbFunction::LogRunning() {
    const bool os = m_instrument.Mode() == Ctrl::kModeOperatingSystem;
    // The version counts hundredths: 105 prints as v1.05.
    m_log.Line("running %s v%u.%02u build %u", os ? "the operating system" : "the update program",
               m_instrument.RunningVersion() / 100u, m_instrument.RunningVersion() % 100u,
               m_instrument.RunningBuild());
}

EFrameOutcome CUsbFunction::Take(std::vector<uint8_t>& frame, TimePoint now) {
    LogIn(frame);
    const SMessageKey key = KeyOf(frame);
    // Both triggers come before delivery, so a frame that fires one never reaches the model and
    // gets no reply from it.
    if (m_kills.Fires(key)) {
        m_log.Line("killed: gone without detaching");
        return EFrameOutcome::Kill;
    }
    if (m_garbage.Fires(key)) {
        m_log.Line("garbage: the write answered with a record of an unknown type");
        return EFrameOutcome::Garbage;
    }
    const bool erase = Is(key, kProtocolImageTransfer, IT::CReqErase::kId);
    if (erase) {
        // Kept before delivery because NoteReply, which runs inside CollectReplies, logs this
        // block when the acknowledgement comes by; the acknowledgement itself is read only for its
        // result.
        m_eraseBlock = BigEndianAt(frame, kEraseBlockOffset, 4);
    }
    // The model does not say directly that it kept a reply back; a count that has grown after
    // delivery shows it.
    const size_t delayedBefore = m_instrument.DelayedReplyCount();
    m_link.Device().Deliver(frame.data(), static_cast<uint32_t>(frame.size()));
    CollectReplies(now, m_config.timing.replyLatency +
                            (erase ? m_config.timing.eraseTime : Duration(0)));
    if (m_instrument.DelayedReplyCount() > delayedBefore) {
        // One release time per frame, however many replies it left waiting. The delay is the same
        // for all, so the times stay in order and the front is the next one due.
        m_releases.push_back(now + m_config.delayTime);
    }
    if (m_instrument.LinkState() == ELinkState::Vanished) {
        m_log.Line("vanished: left the bus without answering");
        return EFrameOutcome::Vanish;
    }
    if (!m_instrument.PendingReboot()) {
        return EFrameOutcome::Stay;
    }
    m_log.Line("reboot into %s", *m_instrument.PendingReboot() == Ctrl::kModeOperatingSystem
                                     ? "the operating system"
                                     : "the update program");
    return EFrameOutcome::Reboot;
}

CRequestTrigger::CRequestTrigger(std::vector<SRequestMatch> matches)
    : m_matches(std::move(matches)), m_seen(m_matches.size(), 0) {}

bool CRequestTrigger::Fires(const SMessageKey& key) {
    for (size_t i = 0; i < m_matches.size(); ++i) {
        const SRequestMatch& match = m_matches[i];
        // The count goes up only when both numbers match, and the test is for equality: with
        // occurrence 3 the third matching request fires and the fourth does not.
        if (match.protocolId == key.protocolId && match.messageId == key.messageId &&
            ++m_seen[i] == match.occurrence) {
            return true;
        }
    }
    return false;
}

void CUsbFunction::LogIn(const std::vector<uint8_t>& frame) {
    const char* name = frame.size() >= kFrameHeaderSize ? MessageName(KeyOf(frame)) : nullptr;
    m_log.Line("in  %s, %zu bytes", name != nullptr ? name : "unknown frame", frame.size());
}

// Replies the model sent wait on the link's queue; nothing else sends there.
void CUsbFunction::CollectReplies(TimePoint taken, Duration work) {
    std::deque<Tarn::Port::SLoopbackFrame>& queue = m_link.Queue();
    // Each reply starts on the link when the one before it is through. At 1216000 bytes per second
    // and 1 ms of work, a reply of 1216 bytes is ready 2 ms after the request, and a following one
    // of 608 bytes at 2.5 ms.
    TimePoint ready = taken + work;
    // Counted once per call, also when no reply came.
    m_modelled += work;
    while (!queue.empty()) {
        std::vector<uint8_t> bytes = std::move(queue.front().bytes);
        queue.pop_front();
        // Must come before the bytes are moved into m_in below.
        NoteReply(bytes);
        const Duration link = m_config.timing.LinkTime(static_cast<uint32_t>(bytes.size()));
        ready += link;
        m_modelled += link;
        if (!m_in.empty()) {
            // A reply to a later request never overtakes one still waiting. This keeps m_in sorted
            // by time, which Ready and NextReady rely on when they look only at the front.
            ready = std::max(ready, m_in.back().ready);
        }
        m_in.push_back(SBulkTransfer{ready, std::move(bytes)});
    }
}

std::vector<uint8_t> CUsbFunction::PopReady() {
    std::vector<uint8_t> frame = std::move(m_in.front().bytes);
    m_in.pop_front();
    const std::chrono::duration<double> modelled = m_modelled;
    m_log.Line("out %s, %zu bytes, modelled %.6f s", MessageName(KeyOf(frame)), frame.size(),
               modelled.count());
    return frame;
}

Duration CUsbFunction::ReceiveTime(uint32_t count) {
    const Duration link = m_config.timing.LinkTime(count);
    m_modelled += link;
    return link;
}

// What a reply tells of the instrument's work, as the instrument sends it.
void CUsbFunction::NoteReply(const std::vector<uint8_t>& frame) {
    const SMessageKey key = KeyOf(frame);
    if (Is(key, kProtocolControl, Ctrl::CRpyVersion::kId) ||
        Is(key, kProtocolControl, Ctrl::CRpyVersionSpec::kId)) {
        QueueInterrupt(kRepliedPacket, static_cast<uint8_t>(key.protocolId),
                       static_cast<uint8_t>(key.messageId));
    }
    if (Is(key, kProtocolImageTransfer, IT::CAckErase::kId) && Acknowledged(frame)) {
        m_log.Line("erase block %u", m_eraseBlock);
    }
    // The acknowledgement alone is not enough: the length and address come from what the model
    // received, which may be absent.
    if (Is(key, kProtocolImageTransfer, IT::CAckXfrEnd::kId) && m_instrument.Received()) {
        m_log.Line("flash written: %u bytes at 0x%08X", m_instrument.Received()->length,
                   m_instrument.Received()->address);
    }
}

void CUsbFunction::QueueInterrupt(uint8_t kind, uint8_t first, uint8_t second) {
    SInterruptPacket packet;
    // The remaining bytes of the array become 0; size tells how many count.
    packet.bytes = {kind, first, second};
    packet.size = 3;
    m_interrupts.Push(packet);
}

void CUsbFunction::Restart() {
    // Worked out before Unplug, which carries out the switch: the pending reboot and the changed
    // flash are the state before it, while the Mode() logged below is the program that came up
    // after it.
    const bool check = *m_instrument.PendingReboot() == Ctrl::kModeOperatingSystem &&
                       m_instrument.Flash().ChangedSinceCheck();
    // Replies the host has not fetched and those still kept back are lost with the restart; queued
    // interrupt packets stay.
    m_in.clear();
    m_releases.clear();
    m_modelled += m_config.timing.rebootTime;
    m_instrument.Unplug();
    if (check) {
        m_log.Line(m_instrument.Mode() == Ctrl::kModeOperatingSystem
                       ? "boot check: the received container is valid"
                       : "boot check: no valid container received, staying in the update program");
    }
}

const SBulkTransfer* CUsbFunction::Ready(TimePoint now) const {
    // The pointer is good only until m_in next changes, as by PopReady, DropPending or Restart.
    return !m_in.empty() && m_in.front().ready <= now ? &m_in.front() : nullptr;
}

void CUsbFunction::ReleaseDelayed(TimePoint now) {
    while (!m_releases.empty() && m_releases.front() <= now) {
        m_releases.pop_front();
        m_instrument.ReleaseDelayedReplies();
        // No work time here: Take already counted the latency when the request came, so only the
        // link time is added.
        CollectReplies(now, Duration(0));
    }
}

void CUsbFunction::ReleaseAllDelayed(TimePoint now) {
    if (!m_releases.empty()) {
        m_releases.clear();
        m_instrument.ReleaseDelayedReplies();
        CollectReplies(now, Duration(0));
    }
}

std::optional<TimePoint> CUsbFunction::NextReady() const {
    return m_in.empty() ? std::nullopt : std::optional<TimePoint>(m_in.front().ready);
}

std::optional<TimePoint> CUsbFunction::NextRelease() const {
    return m_releases.empty() ? std::nullopt : std::optional<TimePoint>(m_releases.front());
}

} // namespace Instrument
