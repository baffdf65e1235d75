/*
 * Speaks the host's side of the virtual bus over a Unix stream socket. Requests are encoded into
 * records and sent, while received bytes collect in a CRecordReceiver until a whole record comes
 * out. StartWrite and StartRead return the tag of their request and AnswerTo waits for the record
 * that carries it; Ioctl, Write and Read join the two halves. CBusPort sits on top, turning each
 * message stream into one bulk write and each bulk read into one dispatched frame.
 */
#include "tests/instrument/bus/BusHost.h"

#include "tests/instrument/bus/InstrumentProcess.h"

#include "instrument/bus/BusSocket.h"
#include "platform/bus/BusConfig.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VelaTest {

namespace {

using VirtualBus::ERecordType;
using VirtualBus::SRecord;

SRecord Request(ERecordType type, uint32_t tag) {
    SRecord record;
    record.type = type;
    record.tag = tag;
    return record;
}

} // namespace

Bytes SetupPacket(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                  uint16_t length) {
    return Bytes{requestType,
                 request,
                 static_cast<uint8_t>(value),
                 static_cast<uint8_t>(value >> 8),
                 static_cast<uint8_t>(index),
                 static_cast<uint8_t>(index >> 8),
                 static_cast<uint8_t>(length),
                 static_cast<uint8_t>(length >> 8)};
}

// A refused connection leaves m_fd at -1 without failing the test, so a test can expect the
// refusal through Connected.
CBusHost::CBusHost(const std::string& path)
    : m_receiver(std::make_unique<VirtualBus::CRecordReceiver>(VirtualBus::EBusSide::Host)) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Instrument::SocketAddress(path);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

CBusHost::~CBusHost() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void CBusHost::SendBytes(const Bytes& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion; without it
    // SIGPIPE could end the whole test program.
    ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

void CBusHost::Send(const SRecord& record) {
    Bytes bytes(VirtualBus::kMaxRecordBytes);
    // An encoded size of 0 means the codec refused the record, which the assertion below reports.
    bytes.resize(VirtualBus::EncodeRecord(record, bytes.data(), bytes.size()));
    ASSERT_FALSE(bytes.empty());
    SendBytes(bytes);
}

std::optional<SBusRecord> CBusHost::Next() {
    SRecord record;
    // One recv may bring several records, so the receiver is asked for a complete one before the
    // socket is waited on.
    while (!m_receiver->Next(record, m_error)) {
        size_t room = 0;
        uint8_t* space = m_receiver->Space(room);
        pollfd fd{m_fd, POLLIN, 0};
        // A decode error skips the wait and ends the call at once, with the reason kept in
        // m_error.
        const ssize_t got = m_error == VirtualBus::EDecodeError::None && poll(&fd, 1, kWaitMs) == 1
                                ? recv(m_fd, space, room, 0)
                                : -1;
        if (got <= 0) {
            return std::nullopt;
        }
        m_receiver->Commit(static_cast<size_t>(got));
    }
    return SBusRecord{record.type, record.tag, record.status, record.bytes,
                      Bytes(record.data, record.data + record.size)};
}

// Reads past m_receiver, so no records can be taken from this connection afterwards. The wait
// starts anew after each chunk, and a receive error counts as closed just like an orderly end.
bool CBusHost::WaitClosed() {
    pollfd fd{m_fd, POLLIN, 0};
    uint8_t chunk[65536];
    while (poll(&fd, 1, kWaitMs) == 1) {
        if (recv(m_fd, chunk, sizeof chunk, 0) <= 0) {
            return true;
        }
    }
    return false;
}

uint32_t CBusHost::Open(uint32_t access) {
    SRecord open;
    open.type = ERecordType::Open;
    open.access = access;
    open.version = 1;
    Send(open);
    // OPENED is matched by type alone, as the OPEN sent here sets no tag. A refusal is returned as
    // a status and does not fail the test.
    const std::optional<SBusRecord> opened = Next();
    if (!opened || opened->type != ERecordType::Opened) {
        ADD_FAILURE() << "no OPENED";
        return kNoAnswer;
    }
    return opened->status;
}

// Answers must be collected in the order they arrive: waiting for the READ_DONE of tag 2 while the
// WRITE_DONE of tag 1 comes first fails the test and uses up that record.
SBusAnswer CBusHost::AnswerTo(ERecordType type, uint32_t tag) {
    for (std::optional<SBusRecord> record = Next(); record; record = Next()) {
        if (record->type == ERecordType::Interrupt) {
            ++m_interrupts;
            continue;
        }
        if (record->type == type && record->tag == tag) {
            return SBusAnswer{record->status, record->data, record->bytes};
        }
        ADD_FAILURE() << "record " << int{static_cast<uint8_t>(record->type)} << " instead of "
                      << int{static_cast<uint8_t>(type)};
        break;
    }
    ADD_FAILURE() << "no answer of type " << int{static_cast<uint8_t>(type)} << " to tag " << tag;
    return SBusAnswer{kNoAnswer, {}, 0};
}

SBusAnswer CBusHost::Ioctl(uint32_t code, uint32_t capacity, const Bytes& input) {
    SRecord ioctl = Request(ERecordType::Ioctl, m_nextTag++);
    ioctl.code = code;
    ioctl.capacity = capacity;
    // The record borrows the input's bytes; Send encodes them before this call returns.
    ioctl.data = input.data();
    ioctl.size = static_cast<uint32_t>(input.size());
    Send(ioctl);
    return AnswerTo(ERecordType::IoctlDone, ioctl.tag);
}

SBusAnswer CBusHost::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                     uint16_t index, uint16_t length) {
    return Ioctl(VirtualBus::kIoctlControlTransfer, length,
                 SetupPacket(requestType, request, value, index, length));
}

uint32_t CBusHost::StartWrite(const Bytes& data) {
    SRecord write = Request(ERecordType::Write, m_nextTag++);
    write.data = data.data();
    write.size = static_cast<uint32_t>(data.size());
    Send(write);
    return write.tag;
}

uint32_t CBusHost::StartRead(uint32_t capacity) {
    SRecord read = Request(ERecordType::Read, m_nextTag++);
    read.capacity = capacity;
    Send(read);
    return read.tag;
}

void CBusHost::Cancel(uint32_t tag) {
    // The tag is that of the request to cancel, not a new one, and nothing is awaited here.
    Send(Request(ERecordType::Cancel, tag));
}

SBusAnswer CBusHost::Write(const Bytes& data) {
    return AnswerTo(ERecordType::WriteDone, StartWrite(data));
}

SBusAnswer CBusHost::Read(uint32_t capacity) {
    return AnswerTo(ERecordType::ReadDone, StartRead(capacity));
}

int CBusPort::Send(Tarn::Port::CProtocolBase*, CBitStream& stream) {
    const uint8_t* data = stream.GetData();
    // The position counts bits, so the division gives the whole bytes written so far.
    const SBusAnswer done = m_host.Write(Bytes(data, data + stream.GetPosition() / kBitsPerByte));
    // Sequence numbers start at 0 and advance on accepted writes alone; a refused write gives -1.
    return done.status == 0 ? m_sequence++ : -1;
}

void CBusPort::SendSync(Tarn::Port::CProtocolBase* protocol, CBitStream& stream) {
    // Send already waits for the device's answer, so it is synchronous as it stands.
    Send(protocol, stream);
}

bool CBusPort::Pump(int count) {
    for (int i = 0; i < count; ++i) {
        SBusAnswer frame = m_host.Read(kReadSize);
        if (frame.status != 0) {
            return false;
        }
        CBitStream stream;
        // Attach takes its length in bits; frame stays alive until Receive has dispatched it.
        stream.Attach(frame.data.data(), static_cast<uint32_t>(frame.data.size()) * kBitsPerByte);
        Receive(stream);
    }
    return true;
}

} // namespace VelaTest
