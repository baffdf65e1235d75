#include "instrument/bus/BusInstrument.h"

#include "platform/bus/BusConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Instrument {

namespace {

using VirtualBus::ERecordType;
using VirtualBus::kStatusAccessDenied;
using VirtualBus::kStatusInvalidFunction;
using VirtualBus::kStatusInvalidParameter;
using VirtualBus::kStatusMoreData;
using VirtualBus::kStatusOperationAborted;
using VirtualBus::kStatusSuccess;
using VirtualBus::SRecord;

// An answer to the host: its type, tag and status, and the data or byte count that follows.
SRecord Answer(ERecordType type, uint32_t tag, uint32_t status, const uint8_t* data = nullptr,
               uint32_t size = 0) {
    SRecord record;
    record.type = type;
    record.tag = tag;
    record.status = status;
    record.data = data;
    record.size = size;
    return record;
}

SRecord WriteDone(uint32_t tag, uint32_t status, uint32_t bytes) {
    SRecord record = Answer(ERecordType::WriteDone, tag, status);
    record.bytes = bytes;
    return record;
}

// A host that leaves this much unread has stopped reading: its connection is closed.
constexpr size_t kMaxUnsent = 1 << 20;
// A stalled host gets this long to take the last records before a detach closes its connection.
constexpr int kFinalSendTimeoutMs = 1000;
constexpr size_t kMaxConnections = 32;
// How many chunks of a holder's pending records are handled before its end is looked for.
constexpr int kHolderRounds = 16;
// The status of a process ended by a kill fault.
constexpr int kKilledStatus = 3;
// A record of a type neither side sends, whole with its length: the answer of a garbage fault.
constexpr uint8_t kUnknownRecord[] = {1, 0, 0, 0, 0x86};
// A sleep ends 50 to 200 us late on a virtual machine (the timer, then waking an idle processor):
// the instrument sleeps until this long before it is due and looks without sleeping from there.
constexpr std::chrono::microseconds kSpinBeforeDue(250);
// The poll list: the stop and free signals, the listening socket, then the connections.
constexpr size_t kFirstConnection = 3;

const char* AccessName(uint32_t access) {
    return access == VirtualBus::kAccessReadWrite ? "read and write" : "read";
}

} // namespace

CBusInstrument::CBusInstrument(const SInstrumentOptions& options, std::string path, CEventLog& log)
    : m_log(log), m_identity(options.product, options.identificationFaults, SerialOf(options)),
      m_function(options.function, log), m_attachment(std::move(path)),
      m_busyTime(options.busyTime), m_busyEveryAttach(options.busyEveryAttach) {}

CBusInstrument::~CBusInstrument() {
    Detach();
}

int CBusInstrument::Run(int stopFd, int freeFd) {
    LogProfile();
    if (!Attach()) {
        return 1;
    }
    Serve(stopFd, freeFd);
    Detach();
    return m_status;
}

void CBusInstrument::LogProfile() {
    const STimingProfile& timing = m_function.Timing();
    m_log.Line("profile %s: link %u bytes/s, reply latency %lld us, erase %lld us per block, "
               "reboot %lld us",
               timing.name, timing.bytesPerSecond,
               static_cast<long long>(timing.replyLatency.count()),
               static_cast<long long>(timing.eraseTime.count()),
               static_cast<long long>(timing.rebootTime.count()));
}

bool CBusInstrument::Attach() {
    std::string error;
    if (!m_attachment.Attach(error)) {
        fprintf(stderr, "vela-instrument: %s\n", error.c_str());
        return false;
    }
    m_function.Start();
    if (!m_busyUntil || m_busyEveryAttach) {
        m_busyUntil = Clock::now() + m_busyTime;
    }
    const std::chrono::duration<double> modelled = m_function.Modelled();
    m_log.Line("attach %s, serial %s, modelled %.6f s", m_attachment.Path().c_str(),
               m_identity.Serial().empty() ? "none" : m_identity.Serial().c_str(),
               modelled.count());
    return true;
}

// Whatever holds the instrument up lets go: another application's hold on it, the replies it
// keeps back and the rest of a reboot's time away.
void CBusInstrument::Free(int freeFd) {
    signalfd_siginfo signal{};
    if (read(freeFd, &signal, sizeof signal) <= 0) {
        return;
    }
    const TimePoint now = Clock::now();
    m_busyUntil = now;
    m_function.ReleaseAllDelayed(now);
    if (m_attachAt) {
        m_attachAt = now;
    }
    m_log.Line("freed: no other application holds the instrument, no reply or reboot waits");
}

// Answers to the WRITEs taken are already queued; they go before the connections close.
void CBusInstrument::Detach() {
    if (!m_attachment.Attached()) {
        return;
    }
    m_attachment.Detach();
    for (Connection& connection : m_connections) {
        FinalFlush(*connection);
        Close(*connection, "the instrument left the bus");
    }
    m_log.Line("detach");
}

void CBusInstrument::Serve(int stopFd, int freeFd) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{stopFd, POLLIN, 0}, {freeFd, POLLIN, 0}, {m_attachment.Fd(), POLLIN, 0}});
        for (const Connection& connection : m_connections) {
            const short events = POLLIN | (connection->output.empty() ? 0 : POLLOUT);
            fds.push_back({connection->fd, events, 0});
        }
        const std::optional<timespec> wait = PollWait(Clock::now());
        if (ppoll(fds.data(), fds.size(), wait ? &*wait : nullptr, nullptr) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            Free(freeFd);
        }
        if (fds[2].revents != 0) {
            Accept();
        }
        for (size_t i = kFirstConnection; i < fds.size(); ++i) {
            SConnection& connection = *m_connections[i - kFirstConnection];
            if ((fds[i].revents & POLLOUT) != 0) {
                Flush(connection);
            }
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                Receive(connection);
            }
        }
        RunDue(Clock::now());
        RemoveClosed();
        if (m_status != 0) {
            return;
        }
    }
}

// To the microsecond: a wait rounded to whole milliseconds would add most of a millisecond to
// each high-speed reply, and a wait that sleeps to the end would add the lateness of its wake-up.
std::optional<timespec> CBusInstrument::PollWait(TimePoint now) const {
    std::optional<TimePoint> due = m_attachAt;
    const auto earlier = [&due](const std::optional<TimePoint>& time) {
        if (time && (!due || *time < *due)) {
            due = time;
        }
    };
    earlier(m_function.NextRelease());
    if (m_holder != nullptr && m_holder->write) {
        earlier(m_holder->write->taken);
    }
    if (m_holder != nullptr && m_holder->read) {
        earlier(m_function.NextReady());
    }
    if (!due) {
        return std::nullopt;
    }
    const auto wait = std::max<std::chrono::nanoseconds>(*due - now - kSpinBeforeDue,
                                                         std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds.count());
    time.tv_nsec = static_cast<long>((wait - seconds).count());
    return time;
}

void CBusInstrument::Accept() {
    const int fd = accept4(m_attachment.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // Connections that never open must not lock a host out: the oldest of them makes room (it is
    // removed with the other closed ones after this round).
    if (m_connections.size() >= kMaxConnections) {
        Close(**std::find_if(m_connections.begin(), m_connections.end(),
                             [](const Connection& c) { return !c->opened; }),
              "too many connections");
    }
    m_connections.push_back(std::make_unique<SConnection>(fd));
}

bool CBusInstrument::Receive(SConnection& connection) {
    if (connection.fd < 0) {
        return false;
    }
    size_t room = 0;
    uint8_t* space = connection.receiver.Space(room);
    const ssize_t got = recv(connection.fd, space, room, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(connection, "closed by the host");
        return false;
    }
    connection.receiver.Commit(static_cast<size_t>(std::max<ssize_t>(got, 0)));
    HandleRecords(connection);
    return got > 0;
}

// Handles every whole record received; a record that breaks the rules ends the connection.
void CBusInstrument::HandleRecords(SConnection& connection) {
    SRecord record;
    VirtualBus::EDecodeError error = VirtualBus::EDecodeError::None;
    while (connection.fd >= 0 && connection.receiver.Next(record, error)) {
        if (!Handle(connection, record)) {
            Close(connection, "the host sent a record out of turn");
            return;
        }
    }
    if (error != VirtualBus::EDecodeError::None) {
        Close(connection, VirtualBus::DecodeErrorText(error));
    }
}

// False for a record the connection's state does not allow.
bool CBusInstrument::Handle(SConnection& connection, const SRecord& record) {
    if (record.type == ERecordType::Open) {
        return !connection.opened && Open(connection, record);
    }
    if (!connection.opened) {
        return false;
    }
    switch (record.type) {
    case ERecordType::Ioctl:
        Ioctl(connection, record);
        return true;
    case ERecordType::Write:
        return Write(connection, record);
    case ERecordType::Read:
        return Read(connection, record);
    default:
        Cancel(connection, record.tag);
        return true;
    }
}

bool CBusInstrument::Open(SConnection& connection, const SRecord& record) {
    uint32_t status = kStatusSuccess;
    if (record.version != VirtualBus::kBusVersion ||
        (record.access != VirtualBus::kAccessRead &&
         record.access != VirtualBus::kAccessReadWrite)) {
        status = kStatusInvalidParameter;
    } else if (Clock::now() < *m_busyUntil || Held(connection)) {
        status = kStatusAccessDenied;
    }
    SRecord opened;
    opened.type = ERecordType::Opened;
    opened.status = status;
    Send(connection, opened);
    if (status != kStatusSuccess) {
        m_log.Line("open refused (status %u)", status);
        Close(connection, "refused");
        return true;
    }
    connection.opened = true;
    connection.canWrite = record.access == VirtualBus::kAccessReadWrite;
    m_holder = &connection;
    m_log.Line("open (%s)", AccessName(record.access));
    return true;
}

// A holder that has closed its end is let go first: a host that closes one connection and opens
// the next at once must not find its own old connection in the way.
bool CBusInstrument::Held(const SConnection& asking) {
    for (int round = 0;
         round < kHolderRounds && m_holder != nullptr && m_holder != &asking && Receive(*m_holder);
         ++round) {
    }
    return m_holder != nullptr && m_holder != &asking;
}

void CBusInstrument::Ioctl(SConnection& connection, const SRecord& record) {
    if (record.code == VirtualBus::kIoctlRegisterEvent ||
        record.code == VirtualBus::kIoctlUnregisterEvent ||
        record.code == VirtualBus::kIoctlReadInterrupt) {
        InterruptIoctl(connection, record);
        return;
    }
    const SControlAnswer answer = m_identity.Answer(record.code, record.data, record.size,
                                                    record.capacity, m_function.Running());
    Send(connection, Answer(ERecordType::IoctlDone, record.tag, answer.status, answer.output.data(),
                            answer.size));
}

void CBusInstrument::InterruptIoctl(SConnection& connection, const SRecord& record) {
    if (!m_identity.HasInterruptPipe()) {
        Send(connection, Answer(ERecordType::IoctlDone, record.tag, kStatusInvalidFunction));
        return;
    }
    SInterruptPacket packet;
    if (record.code == VirtualBus::kIoctlReadInterrupt) {
        packet = m_function.Interrupts().Pop();
        m_interruptSignalled = m_interruptSignalled && !m_function.Interrupts().Empty();
    } else {
        connection.eventRegistered = record.code == VirtualBus::kIoctlRegisterEvent;
        m_interruptSignalled = false;
    }
    Send(connection, Answer(ERecordType::IoctlDone, record.tag, kStatusSuccess, packet.bytes.data(),
                            std::min(packet.size, record.capacity)));
    SignalInterrupt();
}

// At most one write and one read are outstanding on a connection.
bool CBusInstrument::Write(SConnection& connection, const SRecord& record) {
    if (connection.write) {
        return false;
    }
    if (!connection.canWrite) {
        Send(connection, WriteDone(record.tag, kStatusAccessDenied, 0));
        return true;
    }
    const TimePoint taken = Clock::now() + m_function.ReceiveTime(record.size);
    connection.write =
        SWrite{record.tag, std::vector<uint8_t>(record.data, record.data + record.size), taken};
    return true;
}

bool CBusInstrument::Read(SConnection& connection, const SRecord& record) {
    if (connection.read) {
        return false;
    }
    if (!connection.canWrite) {
        Send(connection, Answer(ERecordType::ReadDone, record.tag, kStatusAccessDenied));
        return true;
    }
    connection.read = SRead{record.tag, record.capacity};
    return true;
}

// A cancel of a tag that is not outstanding does nothing.
void CBusInstrument::Cancel(SConnection& connection, uint32_t tag) {
    if (connection.read && connection.read->tag == tag) {
        Send(connection, Answer(ERecordType::ReadDone, tag, kStatusOperationAborted));
        connection.read.reset();
    }
    if (connection.write && connection.write->tag == tag) {
        Send(connection, WriteDone(tag, kStatusOperationAborted, 0));
        connection.write.reset();
    }
}

void CBusInstrument::RunDue(TimePoint now) {
    if (m_attachAt && now >= *m_attachAt) {
        m_attachAt.reset();
        m_status = Attach() ? 0 : 1;
    }
    m_function.ReleaseDelayed(now);
    if (m_holder != nullptr && m_holder->write && m_holder->write->taken <= now) {
        TakeWrite(*m_holder);
    }
    if (m_holder != nullptr && m_holder->read) {
        CompleteRead(*m_holder, now);
    }
    SignalInterrupt();
}

// The write is answered once the instrument has the frame, and before it acts on it: a reboot
// request is answered before the instrument leaves.
void CBusInstrument::TakeWrite(SConnection& holder) {
    SWrite write = std::move(*holder.write);
    holder.write.reset();
    // Its reply's latency counts from when the frame was in, not from when this ran.
    const EFrameOutcome outcome = m_function.Take(write.data, write.taken);
    if (outcome == EFrameOutcome::Kill) {
        _exit(kKilledStatus);
    }
    if (outcome == EFrameOutcome::Garbage) {
        SendRaw(holder, kUnknownRecord, sizeof kUnknownRecord);
        return;
    }
    Send(holder, WriteDone(write.tag, kStatusSuccess, static_cast<uint32_t>(write.data.size())));
    if (outcome == EFrameOutcome::Reboot) {
        Reboot();
    } else if (outcome == EFrameOutcome::Vanish) {
        Detach();
    }
}

// The time away is counted from the detach, which unlinks the socket.
void CBusInstrument::Reboot() {
    Detach();
    m_attachAt = Clock::now() + m_function.Timing().rebootTime;
    m_function.Restart();
}

// A frame longer than the host's buffer comes back cut, with kStatusMoreData; the rest is lost,
// as on a real bulk pipe. The transfer is logged before it is sent, so that a host that has it
// finds it in the log.
void CBusInstrument::CompleteRead(SConnection& holder, TimePoint now) {
    if (m_function.Ready(now) == nullptr) {
        return;
    }
    const std::vector<uint8_t> bytes = m_function.PopReady();
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const uint32_t status = size > holder.read->capacity ? kStatusMoreData : kStatusSuccess;
    Send(holder, Answer(ERecordType::ReadDone, holder.read->tag, status, bytes.data(),
                        std::min(size, holder.read->capacity)));
    holder.read.reset();
}

// The host hears of interrupt data when the queue goes from empty to not empty, and once when it
// registers while the queue holds packets.
void CBusInstrument::SignalInterrupt() {
    if (m_holder == nullptr || !m_holder->eventRegistered || m_interruptSignalled ||
        m_function.Interrupts().Empty()) {
        return;
    }
    SRecord interrupt;
    interrupt.type = ERecordType::Interrupt;
    Send(*m_holder, interrupt);
    m_interruptSignalled = true;
}

void CBusInstrument::Send(SConnection& connection, const SRecord& record) {
    if (connection.fd < 0) {
        return;
    }
    const size_t queued = connection.output.size();
    connection.output.resize(queued + VirtualBus::kMaxRecordHead + record.size);
    const size_t size = VirtualBus::EncodeRecord(record, connection.output.data() + queued,
                                                 connection.output.size() - queued);
    connection.output.resize(queued + size);
    Flush(connection);
    if (connection.output.size() > kMaxUnsent) {
        Close(connection, "the host stopped reading");
    }
}

void CBusInstrument::SendRaw(SConnection& connection, const uint8_t* bytes, size_t size) {
    if (connection.fd < 0) {
        return;
    }
    connection.output.insert(connection.output.end(), bytes, bytes + size);
    Flush(connection);
}

void CBusInstrument::Flush(SConnection& connection) {
    while (connection.fd >= 0 && !connection.output.empty()) {
        const ssize_t sent =
            send(connection.fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        connection.output.erase(connection.output.begin(), connection.output.begin() + sent);
    }
}

// What is still unsent gets a last, bounded chance: a detach must not lose the answers it owes.
void CBusInstrument::FinalFlush(SConnection& connection) {
    pollfd fd{connection.fd, POLLOUT, 0};
    while (connection.fd >= 0 && !connection.output.empty() &&
           poll(&fd, 1, kFinalSendTimeoutMs) > 0 && (fd.revents & POLLOUT) != 0) {
        const size_t before = connection.output.size();
        Flush(connection);
        if (connection.output.size() == before) {
            return;
        }
    }
}

void CBusInstrument::Close(SConnection& connection, const char* why) {
    if (connection.fd < 0) {
        return;
    }
    close(connection.fd);
    connection.fd = -1;
    if (&connection == m_holder) {
        m_holder = nullptr;
        m_interruptSignalled = false;
        m_function.DropPending();
        m_log.Line("close: %s", why);
    }
}

void CBusInstrument::RemoveClosed() {
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [](const Connection& c) { return c->fd < 0; }),
                        m_connections.end());
}

} // namespace Instrument
