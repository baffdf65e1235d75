// The records of the virtual USB bus: a little-endian u32 length (the type byte and the payload,
// 1 to 65,600), a u8 type and the type's payload. Encoding writes into the caller's buffer; the
// receiver checks each record as it arrives and hands out views into its own fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VirtualBus {

enum class ERecordType : std::uint8_t {
    // Host to device.
    Open = 0x01,
    Ioctl = 0x02,
    Write = 0x03,
    Read = 0x04,
    Cancel = 0x05,
    // Device to host.
    Opened = 0x81,
    IoctlDone = 0x82,
    WriteDone = 0x83,
    ReadDone = 0x84,
    Interrupt = 0x85,
};

// Which end of a connection reads the records: each end accepts only the other end's types.
enum class EBusSide { Host, Device };

constexpr std::uint32_t kMaxRecordLength = 65600;
// The most data one transfer, one I/O control's input or output carries.
constexpr std::uint32_t kMaxTransfer = 65536;
constexpr std::size_t kLengthSize = 4;
// The largest record on the wire, its length field included.
constexpr std::size_t kMaxRecordBytes = kLengthSize + kMaxRecordLength;
// The longest head of a record (its length, type and fixed fields), the part before its data.
constexpr std::size_t kMaxRecordHead = kLengthSize + 1 + 3 * 4;

// One record. Only the fields of its type are meaningful:
//   Open:      access, version
//   Ioctl:     tag, code, capacity (outCapacity), data (input)
//   Write:     tag, data
//   Read:      tag, capacity
//   Cancel:    tag
//   Opened:    status
//   IoctlDone: tag, status, data (output)
//   WriteDone: tag, status, bytes
//   ReadDone:  tag, status, data
//   Interrupt: nothing
// data points at size bytes that are not owned: the sender's, or the receiver's buffer.
struct SRecord {
    ERecordType type = ERecordType::Interrupt;
    std::uint32_t tag = 0;
    std::uint32_t status = 0;
    std::uint32_t code = 0;
    std::uint32_t access = 0;
    std::uint32_t version = 0;
    std::uint32_t capacity = 0;
    std::uint32_t bytes = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

// Writes the whole record into buffer and returns its size on the wire; 0 when the record breaks
// the bus's rules (a size out of range for its type) or does not fit in room. Thread: any.
std::size_t EncodeRecord(const SRecord& record, std::uint8_t* buffer, std::size_t room);
// Writes the record's head alone (kMaxRecordHead bytes of room are always enough) and returns its
// size; record.data, record.size bytes, follows it on the wire. 0 when the record breaks the bus's
// rules. For senders that hand the data over where it lies. Thread: any.
std::size_t EncodeRecordHead(const SRecord& record, std::uint8_t* buffer, std::size_t room);

// Why a received record was refused; the connection is then ended.
enum class EDecodeError {
    None,
    BadLength,   // the length field lies outside 1 to 65,600
    UnknownType, // a type this side does not receive
    BadPayload,  // the payload is too short or too long for its type, or a value out of range
};

// Text of a decode error, for the one line that says why a connection was ended.
const char* DecodeErrorText(EDecodeError error);

// Checks one record and fills record from it. bytes holds size bytes received so far. Returns
// the record's size on the wire when a whole valid record lies at bytes; 0 with error None when
// more bytes are needed; 0 with the error when the bytes break the rules (decided as soon as the
// length field or the type byte is in). record.data points into bytes. Reads nothing past size.
std::size_t DecodeRecord(EBusSide receiver, const std::uint8_t* bytes, std::size_t size,
                         SRecord& record, EDecodeError& error);

// The receiving end of one connection: a fixed buffer that socket reads fill and whole records
// are taken from. Allocates nothing. One thread at a time.
class CRecordReceiver {
public:
    explicit CRecordReceiver(EBusSide receiver) : side(receiver) {}

    // Where the next received bytes go, and how many fit (never 0 while Next is called between).
    std::uint8_t* Space(std::size_t& room);
    // Counts n bytes written at Space.
    void Commit(std::size_t n);
    // Takes the next whole record: true with the record (its data valid until the next Space);
    // false when more bytes are needed or, with error set, when the stream is broken (then it
    // stays broken).
    bool Next(SRecord& record, EDecodeError& error);
    // Bytes received and not yet taken as records.
    std::size_t Pending() const { return end - start; }

private:
    EBusSide side;
    std::size_t start = 0;
    std::size_t end = 0;
    EDecodeError broken = EDecodeError::None;
    std::uint8_t buffer[kMaxRecordBytes];
};

} // namespace VirtualBus
