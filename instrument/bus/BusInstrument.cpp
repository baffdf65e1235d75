#include "instrument/bus/BusInstrument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Instrument {

namespace {

// ---- to come from the bus library
constexpr uint8_t kOpen = 0x01, kIoctl = 0x02, kWrite = 0x03, kRead = 0x04, kCancel = 0x05;
constexpr uint8_t kOpened = 0x81, kIoctlDone = 0x82, kWriteDone = 0x83, kReadDone = 0x84,
                  kInterrupt = 0x85;
constexpr uint32_t kMaxRecordLength = 65600;
constexpr uint32_t kMaxTransfer = 65536;
constexpr uint32_t kAccessRead = 1, kAccessReadWrite = 3, kBusVersion = 1;
constexpr uint32_t kStatusSuccess = 0, kStatusInvalidFunction = 1, kStatusAccessDenied = 5,
                   kStatusInvalidParameter = 87, kStatusMoreData = 234, kStatusAborted = 995;
constexpr uint32_t kIoctlRegisterEvent = 0x222000, kIoctlUnregisterEvent = 0x222004,
                   kIoctlReadInterrupt = 0x22200C;

uint32_t U32At(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

std::vector<uint8_t> Record(uint8_t type, std::initializer_list<uint32_t> words,
                            const uint8_t* tail = nullptr, uint32_t tailSize = 0) {
    std::vector<uint8_t> record;
    PutU32(record, static_cast<uint32_t>(1 + 4 * words.size() + tailSize));
    record.push_back(type);
    for (uint32_t word : words) {
        PutU32(record, word);
    }
    record.insert(record.end(), tail, tail + tailSize);
    return record;
}
// ----

// A host that leaves this much unread has stopped reading: its connection is closed.
constexpr size_t kMaxUnsent = 1 << 20;
constexpr size_t kReceiveChunk = 65536;
// A stalled host gets this long to take the last records before a detach closes its connection.
constexpr int kFinalSendTimeoutMs = 1000;
constexpr size_t kMaxConnections = 32;
// How many chunks of a holder's pending records are handled before its end is looked for.
constexpr int kHolderRounds = 16;
// The status of a process ended by a kill fault.
constexpr int kKilledStatus = 3;

const char* AccessName(uint32_t access) {
    return access == kAccessReadWrite ? "read and write" : "read";
}

} // namespace

CBusInstrument::CBusInstrument(const SInstrumentOptions& options, std::string path, CEventLog& log)
    : m_name(options.name), m_log(log), m_identity(options.product, options.identificationFaults),
      m_function(options.function, log), m_attachment(std::move(path)),
      m_busyTime(options.busyTime) {}

CBusInstrument::~CBusInstrument() {
    Detach();
}

int CBusInstrument::Run(int stopFd) {
    if (!Attach()) {
        return 1;
    }
    m_busyUntil = Clock::now() + m_busyTime;
    Serve(stopFd);
    Detach();
    return m_status;
}

bool CBusInstrument::Attach() {
    std::string error;
    if (!m_attachment.Attach(error)) {
        fprintf(stderr, "vela-instrument: %s\n", error.c_str());
        return false;
    }
    m_function.Start();
    m_log.Line("attach %s", m_attachment.Path().c_str());
    return true;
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

void CBusInstrument::Serve(int stopFd) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{stopFd, POLLIN, 0}, {m_attachment.Fd(), POLLIN, 0}});
        for (const Connection& connection : m_connections) {
            const short events = POLLIN | (connection->output.empty() ? 0 : POLLOUT);
            fds.push_back({connection->fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), PollTimeoutMs(Clock::now())) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            Accept();
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            SConnection& connection = *m_connections[i - 2];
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

int CBusInstrument::PollTimeoutMs(TimePoint now) const {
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
        return -1;
    }
    // Rounded up, so that the wait never ends just before the time it waits for.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    return static_cast<int>(std::max<decltype(wait)>(wait, 0));
}

void CBusInstrument::Accept() {
    const int fd = accept4(m_attachment.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (m_connections.size() == kMaxConnections) {
        close(fd);
        return;
    }
    m_connections.push_back(std::make_unique<SConnection>(fd));
}

bool CBusInstrument::Receive(SConnection& connection) {
    if (connection.fd < 0) {
        return false;
    }
    const size_t kept = connection.input.size();
    connection.input.resize(kept + kReceiveChunk);
    const ssize_t got = recv(connection.fd, connection.input.data() + kept, kReceiveChunk, 0);
    connection.input.resize(kept + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(connection, "closed by the host");
        return false;
    }
    if (!HandleRecords(connection)) {
        Close(connection, "the host broke the bus's rules");
        return false;
    }
    return got > 0;
}

// Handles every whole record received; false when one breaks the rules.
bool CBusInstrument::HandleRecords(SConnection& connection) {
    size_t start = 0;
    while (connection.fd >= 0 && connection.input.size() - start >= 5) {
        const uint32_t length = U32At(connection.input.data() + start);
        if (length < 1 || length > kMaxRecordLength) {
            return false;
        }
        if (connection.input.size() - start < 4 + static_cast<size_t>(length)) {
            break;
        }
        const uint8_t* record = connection.input.data() + start + 4;
        start += 4 + static_cast<size_t>(length);
        if (!Handle(connection, record[0], record + 1, length - 1)) {
            return false;
        }
    }
    if (connection.fd >= 0) {
        connection.input.erase(connection.input.begin(),
                               connection.input.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return true;
}

bool CBusInstrument::Handle(SConnection& connection, uint8_t type, const uint8_t* payload,
                            uint32_t size) {
    if (type == kOpen) {
        return Open(connection, payload, size);
    }
    if (!connection.opened) {
        return false;
    }
    switch (type) {
    case kIoctl:
        return Ioctl(connection, payload, size);
    case kWrite:
        return Write(connection, payload, size);
    case kRead:
        return Read(connection, payload, size);
    case kCancel:
        return Cancel(connection, payload, size);
    default:
        return false;
    }
}

bool CBusInstrument::Open(SConnection& connection, const uint8_t* payload, uint32_t size) {
    if (size != 8 || connection.opened) {
        return false;
    }
    const uint32_t access = U32At(payload);
    const uint32_t version = U32At(payload + 4);
    uint32_t status = kStatusSuccess;
    if (version != kBusVersion || (access != kAccessRead && access != kAccessReadWrite)) {
        status = kStatusInvalidParameter;
    } else if (Clock::now() < *m_busyUntil || Held(connection)) {
        status = kStatusAccessDenied;
    }
    Send(connection, Record(kOpened, {status}));
    if (status != kStatusSuccess) {
        m_log.Line("open refused (status %u)", status);
        Close(connection, "refused");
        return true;
    }
    connection.opened = true;
    connection.canWrite = access == kAccessReadWrite;
    m_holder = &connection;
    m_log.Line("open (%s)", AccessName(access));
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

bool CBusInstrument::Ioctl(SConnection& connection, const uint8_t* payload, uint32_t size) {
    if (size < 12) {
        return false;
    }
    const uint32_t tag = U32At(payload);
    const uint32_t code = U32At(payload + 4);
    const uint32_t capacity = U32At(payload + 8);
    if (capacity > kMaxTransfer) {
        return false;
    }
    if (code == kIoctlRegisterEvent || code == kIoctlUnregisterEvent ||
        code == kIoctlReadInterrupt) {
        return InterruptIoctl(connection, code, tag, capacity);
    }
    const SControlAnswer answer =
        m_identity.Answer(code, payload + 12, size - 12, capacity, m_function.Running());
    Send(connection, Record(kIoctlDone, {tag, answer.status}, answer.output.data(), answer.size));
    return true;
}

bool CBusInstrument::InterruptIoctl(SConnection& connection, uint32_t code, uint32_t tag,
                                    uint32_t capacity) {
    if (!m_identity.HasInterruptPipe()) {
        Send(connection, Record(kIoctlDone, {tag, kStatusInvalidFunction}));
        return true;
    }
    SInterruptPacket packet;
    if (code == kIoctlReadInterrupt) {
        packet = m_function.Interrupts().Pop();
        m_interruptSignalled = !m_function.Interrupts().Empty() && m_interruptSignalled;
    }
    Send(connection, Record(kIoctlDone, {tag, kStatusSuccess}, packet.bytes.data(),
                            std::min(packet.size, capacity)));
    if (code != kIoctlReadInterrupt) {
        connection.eventRegistered = code == kIoctlRegisterEvent;
        m_interruptSignalled = false;
    }
    SignalInterrupt();
    return true;
}

bool CBusInstrument::Write(SConnection& connection, const uint8_t* payload, uint32_t size) {
    if (size < 5 || size - 4 > kMaxTransfer || connection.write) {
        return false;
    }
    const uint32_t tag = U32At(payload);
    if (!connection.canWrite) {
        Send(connection, Record(kWriteDone, {tag, kStatusAccessDenied, 0}));
        return true;
    }
    const TimePoint taken = Clock::now() + m_function.Timing().LinkTime(size - 4);
    connection.write = SWrite{tag, std::vector<uint8_t>(payload + 4, payload + size), taken};
    return true;
}

bool CBusInstrument::Read(SConnection& connection, const uint8_t* payload, uint32_t size) {
    if (size != 8 || connection.read) {
        return false;
    }
    const uint32_t tag = U32At(payload);
    const uint32_t capacity = U32At(payload + 4);
    if (capacity < 1 || capacity > kMaxTransfer) {
        return false;
    }
    if (!connection.canWrite) {
        Send(connection, Record(kReadDone, {tag, kStatusAccessDenied}));
        return true;
    }
    connection.read = SRead{tag, capacity};
    return true;
}

bool CBusInstrument::Cancel(SConnection& connection, const uint8_t* payload, uint32_t size) {
    if (size != 4) {
        return false;
    }
    const uint32_t tag = U32At(payload);
    if (connection.read && connection.read->tag == tag) {
        Send(connection, Record(kReadDone, {tag, kStatusAborted}));
        connection.read.reset();
    }
    if (connection.write && connection.write->tag == tag) {
        Send(connection, Record(kWriteDone, {tag, kStatusAborted, 0}));
        connection.write.reset();
    }
    return true;
}

void CBusInstrument::RunDue(TimePoint now) {
    if (m_attachAt && now >= *m_attachAt) {
        m_attachAt.reset();
        m_status = Attach() ? 0 : 1;
    }
    m_function.ReleaseDelayed(now);
    if (m_holder != nullptr && m_holder->write && m_holder->write->taken <= now) {
        TakeWrite(*m_holder, now);
    }
    if (m_holder != nullptr && m_holder->read) {
        CompleteRead(*m_holder, now);
    }
    SignalInterrupt();
}

// The write is answered once the instrument has the frame, and before it acts on it: a reboot
// request is answered before the instrument leaves.
void CBusInstrument::TakeWrite(SConnection& holder, TimePoint now) {
    SWrite write = std::move(*holder.write);
    holder.write.reset();
    const EFrameOutcome outcome = m_function.Take(write.data, now);
    if (outcome == EFrameOutcome::Kill) {
        _exit(kKilledStatus);
    }
    Send(holder,
         Record(kWriteDone, {write.tag, kStatusSuccess, static_cast<uint32_t>(write.data.size())}));
    if (outcome == EFrameOutcome::Reboot) {
        Reboot(now);
    } else if (outcome == EFrameOutcome::Vanish) {
        Detach();
    }
}

void CBusInstrument::Reboot(TimePoint now) {
    Detach();
    m_function.Restart();
    m_attachAt = now + m_function.Timing().rebootTime;
}

// A frame longer than the host's buffer comes back cut, with ERROR_MORE_DATA; the rest is lost,
// as on a real bulk pipe.
void CBusInstrument::CompleteRead(SConnection& holder, TimePoint now) {
    const SBulkTransfer* ready = m_function.Ready(now);
    if (ready == nullptr) {
        return;
    }
    const uint32_t size = static_cast<uint32_t>(ready->bytes.size());
    const uint32_t status = size > holder.read->capacity ? kStatusMoreData : kStatusSuccess;
    Send(holder, Record(kReadDone, {holder.read->tag, status}, ready->bytes.data(),
                        std::min(size, holder.read->capacity)));
    holder.read.reset();
    m_function.PopReady();
}

// The host hears of interrupt data when the queue goes from empty to not empty, and once when it
// registers while the queue holds packets.
void CBusInstrument::SignalInterrupt() {
    if (m_holder == nullptr || !m_holder->eventRegistered || m_interruptSignalled ||
        m_function.Interrupts().Empty()) {
        return;
    }
    Send(*m_holder, Record(kInterrupt, {}));
    m_interruptSignalled = true;
}

void CBusInstrument::Send(SConnection& connection, const std::vector<uint8_t>& record) {
    if (connection.fd < 0) {
        return;
    }
    connection.output.insert(connection.output.end(), record.begin(), record.end());
    Flush(connection);
    if (connection.output.size() > kMaxUnsent) {
        Close(connection, "the host stopped reading");
    }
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
