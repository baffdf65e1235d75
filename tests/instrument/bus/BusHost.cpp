#include "tests/instrument/bus/BusHost.h"

#include "tests/instrument/bus/InstrumentProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace VelaTest {

namespace {

// (to come from the bus library)
constexpr uint8_t kOpen = 0x01, kIoctl = 0x02, kWrite = 0x03, kRead = 0x04, kCancel = 0x05;
constexpr uint8_t kOpened = 0x81, kIoctlDone = 0x82, kWriteDone = 0x83, kReadDone = 0x84,
                  kInterrupt = 0x85;
constexpr uint32_t kIoctlControlTransfer = 0x222100;

void PutU32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

Bytes Words(std::initializer_list<uint32_t> words, const Bytes& tail = {}) {
    Bytes bytes;
    for (uint32_t word : words) {
        PutU32(bytes, word);
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

} // namespace

CBusHost::CBusHost(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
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
    ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

void CBusHost::SendRecord(uint8_t type, const Bytes& payload) {
    Bytes record = Words({static_cast<uint32_t>(payload.size() + 1)});
    record.push_back(type);
    record.insert(record.end(), payload.begin(), payload.end());
    SendBytes(record);
}

std::optional<SBusRecord> CBusHost::Next() {
    for (;;) {
        if (m_input.size() >= 5 && m_input.size() >= 4 + size_t{U32At(m_input, 0)}) {
            const size_t length = U32At(m_input, 0);
            SBusRecord record{m_input[4], Bytes(m_input.begin() + 5, m_input.begin() + 4 + length)};
            m_input.erase(m_input.begin(), m_input.begin() + 4 + static_cast<long>(length));
            return record;
        }
        pollfd fd{m_fd, POLLIN, 0};
        uint8_t chunk[65536];
        const ssize_t got = poll(&fd, 1, kWaitMs) == 1 ? recv(m_fd, chunk, sizeof chunk, 0) : -1;
        if (got <= 0) {
            return std::nullopt;
        }
        m_input.insert(m_input.end(), chunk, chunk + got);
    }
}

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
    SendRecord(kOpen, Words({access, 1}));
    const std::optional<SBusRecord> opened = Next();
    if (!opened || opened->type != kOpened || opened->payload.size() != 4) {
        ADD_FAILURE() << "no OPENED";
        return kNoAnswer;
    }
    return U32At(opened->payload, 0);
}

SBusAnswer CBusHost::AnswerTo(uint8_t type, uint32_t tag) {
    for (std::optional<SBusRecord> record = Next(); record; record = Next()) {
        if (record->type == kInterrupt) {
            ++m_interrupts;
            continue;
        }
        if (record->type == type && record->payload.size() >= 8 &&
            U32At(record->payload, 0) == tag) {
            return SBusAnswer{U32At(record->payload, 4),
                              Bytes(record->payload.begin() + 8, record->payload.end())};
        }
        ADD_FAILURE() << "record " << int{record->type} << " instead of " << int{type};
        break;
    }
    ADD_FAILURE() << "no answer of type " << int{type} << " to tag " << tag;
    return SBusAnswer{kNoAnswer, {}};
}

SBusAnswer CBusHost::Ioctl(uint32_t code, uint32_t capacity, const Bytes& input) {
    const uint32_t tag = m_nextTag++;
    SendRecord(kIoctl, Words({tag, code, capacity}, input));
    return AnswerTo(kIoctlDone, tag);
}

SBusAnswer CBusHost::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                     uint16_t index, uint16_t length) {
    const Bytes setup{requestType,
                      request,
                      static_cast<uint8_t>(value),
                      static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(index),
                      static_cast<uint8_t>(index >> 8),
                      static_cast<uint8_t>(length),
                      static_cast<uint8_t>(length >> 8)};
    return Ioctl(kIoctlControlTransfer, length, setup);
}

uint32_t CBusHost::StartWrite(const Bytes& data) {
    const uint32_t tag = m_nextTag++;
    SendRecord(kWrite, Words({tag}, data));
    return tag;
}

uint32_t CBusHost::StartRead(uint32_t capacity) {
    const uint32_t tag = m_nextTag++;
    SendRecord(kRead, Words({tag, capacity}));
    return tag;
}

void CBusHost::Cancel(uint32_t tag) {
    SendRecord(kCancel, Words({tag}));
}

SBusAnswer CBusHost::Write(const Bytes& data) {
    return AnswerTo(kWriteDone, StartWrite(data));
}

SBusAnswer CBusHost::Read(uint32_t capacity) {
    return AnswerTo(kReadDone, StartRead(capacity));
}

int CBusPort::Send(Tarn::Port::CProtocolBase*, CBitStream& stream) {
    const uint8_t* data = stream.GetData();
    const SBusAnswer done = m_host.Write(Bytes(data, data + stream.GetPosition() / kBitsPerByte));
    return done.status == 0 ? m_sequence++ : -1;
}

void CBusPort::SendSync(Tarn::Port::CProtocolBase* protocol, CBitStream& stream) {
    Send(protocol, stream);
}

bool CBusPort::Pump(int count) {
    for (int i = 0; i < count; ++i) {
        SBusAnswer frame = m_host.Read(kReadSize);
        if (frame.status != 0) {
            return false;
        }
        CBitStream stream;
        stream.Attach(frame.data.data(), static_cast<uint32_t>(frame.data.size()) * kBitsPerByte);
        Receive(stream);
    }
    return true;
}

} // namespace VelaTest
