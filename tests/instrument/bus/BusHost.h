// The host's end of one connection to a device on the virtual bus, built by hand for tests, and
// a framing port that carries the tool's messages over it.
#pragma once

#include "platform/bus/BusRecord.h"
#include "port/PortUSBBase.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VelaTest {

using Bytes = std::vector<uint8_t>;

// The 8-byte set-up packet of a control transfer, little-endian.
Bytes SetupPacket(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                  uint16_t length);

// A record the device sent, with its data copied.
struct SBusRecord {
    VirtualBus::ERecordType type;
    uint32_t tag;
    uint32_t status;
    uint32_t bytes;
    Bytes data;
};

// An answer with its tag checked: the status, and the data or (WRITE_DONE) the bytes taken.
struct SBusAnswer {
    uint32_t status;
    Bytes data;
    uint32_t bytes;
};

// Connects at construction. Each operation sends one record and waits (at most kWaitMs) for its
// answer; INTERRUPT records met meanwhile are counted. A missing answer fails the test and comes
// back with status 0xFFFFFFFF. Thread: the test's. Errors: gtest failures.
class CBusHost {
public:
    static constexpr uint32_t kNoAnswer = 0xFFFFFFFF;

    explicit CBusHost(const std::string& path);
    ~CBusHost();
    CBusHost(const CBusHost&) = delete;
    CBusHost& operator=(const CBusHost&) = delete;

    bool Connected() const { return m_fd >= 0; }
    void SendBytes(const Bytes& bytes);
    void Send(const VirtualBus::SRecord& record);
    // The next record; none when the connection ended, broke the rules or nothing came in time.
    std::optional<SBusRecord> Next();
    // Why the device's records broke the rules; None while they have not.
    VirtualBus::EDecodeError DecodeError() const { return m_error; }
    // True when the device ends the connection in time; records before the end are dropped.
    bool WaitClosed();

    // The OPENED status.
    uint32_t Open(uint32_t access = 3);
    SBusAnswer Ioctl(uint32_t code, uint32_t capacity, const Bytes& input = {});
    // A control transfer with the set-up's fields, asking wLength bytes.
    SBusAnswer ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               uint16_t length);
    SBusAnswer Write(const Bytes& data);
    SBusAnswer Read(uint32_t capacity);
    // Sends a WRITE or READ without waiting; its tag.
    uint32_t StartWrite(const Bytes& data);
    uint32_t StartRead(uint32_t capacity);
    void Cancel(uint32_t tag);
    // The answer of the given type and tag, skipping INTERRUPT records.
    SBusAnswer AnswerTo(VirtualBus::ERecordType type, uint32_t tag);

    int Interrupts() const { return m_interrupts; }

private:
    int m_fd = -1;
    uint32_t m_nextTag = 1;
    int m_interrupts = 0;
    VirtualBus::EDecodeError m_error = VirtualBus::EDecodeError::None;
    std::unique_ptr<VirtualBus::CRecordReceiver> m_receiver;
};

// Frames the tool's protocols send go out as bulk writes; Pump reads the instrument's replies
// with bulk reads of the tool's size and dispatches them. Thread: the test's.
class CBusPort : public Tarn::Port::CPortUSBBase {
public:
    static constexpr uint32_t kReadSize = 49152;

    explicit CBusPort(CBusHost& host) : m_host(host) {}

    int Send(Tarn::Port::CProtocolBase* protocol, CBitStream& stream) override;
    void SendSync(Tarn::Port::CProtocolBase* protocol, CBitStream& stream) override;
    // No settings, nothing to drop.
    void SetParameter(int, int) override {}
    int GetParameter(int) const override { return -1; }
    void Flush() override {}
    int MaxMessageSize() const override { return kReadSize; }
    wxString PortErrorText(const Tarn::Port::SPortError&) const override { return wxString(); }
    // Reads and dispatches count frames; false when one did not come.
    bool Pump(int count = 1);

private:
    CBusHost& m_host;
    int m_sequence = 0;
};

} // namespace VelaTest
