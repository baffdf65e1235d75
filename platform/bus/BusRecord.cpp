/*
 * Turns records into wire bytes and back, driven by one table that gives each type its receiver,
 * its u32 fields and its data limits. Encoding and decoding share that table and the head size
 * computed from it, so both directions keep the same layout. On the receiving end, bytes are
 * written at Space, counted by Commit and taken by Next until it returns false. The first decode
 * error is kept, and no record comes out after it.
 */
#include "platform/bus/BusRecord.h"

#include <cstring>

namespace VirtualBus {

namespace {

using Field = std::uint32_t SRecord::*;

// The layout of each record type: who receives it, its fixed u32 fields in wire order, and how
// many bytes of data may follow them.
struct SLayout {
    ERecordType type;
    EBusSide receiver;
    // Only the first fieldCount entries of fields are set; the others are null member pointers and
    // must not be followed.
    std::size_t fieldCount;
    Field fields[3];
    std::uint32_t minData;
    std::uint32_t maxData;
};

// The type byte and the three u32 fields count towards the record length, which leaves 65600 - 1 -
// 12 = 65587 bytes.
constexpr std::uint32_t kIoctlMaxInput = kMaxRecordLength - 1 - 12;

// A type without a row here can be neither sent nor received.
const SLayout kLayouts[] = {
    {ERecordType::Open, EBusSide::Device, 2, {&SRecord::access, &SRecord::version}, 0, 0},
    {ERecordType::Ioctl,
     EBusSide::Device,
     3,
     {&SRecord::tag, &SRecord::code, &SRecord::capacity},
     0,
     kIoctlMaxInput},
    {ERecordType::Write, EBusSide::Device, 1, {&SRecord::tag}, 1, kMaxTransfer},
    {ERecordType::Read, EBusSide::Device, 2, {&SRecord::tag, &SRecord::capacity}, 0, 0},
    {ERecordType::Cancel, EBusSide::Device, 1, {&SRecord::tag}, 0, 0},
    {ERecordType::Opened, EBusSide::Host, 1, {&SRecord::status}, 0, 0},
    {ERecordType::IoctlDone, EBusSide::Host, 2, {&SRecord::tag, &SRecord::status}, 0, kMaxTransfer},
    {ERecordType::WriteDone,
     EBusSide::Host,
     3,
     {&SRecord::tag, &SRecord::status, &SRecord::bytes},
     0,
     0},
    {ERecordType::ReadDone, EBusSide::Host, 2, {&SRecord::tag, &SRecord::status}, 0, kMaxTransfer},
    {ERecordType::Interrupt, EBusSide::Host, 0, {}, 0, 0},
};

// Takes the raw byte, since a received type may match no enumerator.
const SLayout* FindLayout(std::uint8_t type) {
    for (const SLayout& layout : kLayouts) {
        if (static_cast<std::uint8_t>(layout.type) == type) {
            return &layout;
        }
    }
    return nullptr;
}

// Shifting byte by byte makes the result independent of the host's byte order and of alignment:
// 0x00010203 becomes 03 02 01 00.
void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Capacities of transfers lie in the ranges the bus fixes; everything else is the peer's business.
bool ValuesInRange(const SRecord& record) {
    // An Ioctl may ask for no output, but a Read must ask for at least one byte.
    switch (record.type) {
    case ERecordType::Ioctl:
        return record.capacity <= kMaxTransfer;
    case ERecordType::Read:
        return record.capacity >= 1 && record.capacity <= kMaxTransfer;
    default:
        return true;
    }
}

// With three fields this is 4 + 1 + 12 = 17, which kMaxRecordHead must cover.
std::size_t HeadSize(const SLayout& layout) {
    return kLengthSize + 1 + 4 * layout.fieldCount;
}

} // namespace

std::size_t EncodeRecordHead(const SRecord& record, std::uint8_t* buffer, std::size_t room) {
    const SLayout* layout = FindLayout(static_cast<std::uint8_t>(record.type));
    // Every check comes before the first store, so a refused record leaves buffer untouched.
    if (layout == nullptr || record.size < layout->minData || record.size > layout->maxData ||
        !ValuesInRange(record) || HeadSize(*layout) > room) {
        return 0;
    }
    const std::size_t head = HeadSize(*layout);
    // The length leaves itself out: a Write of 10 bytes has a head of 9 and a length of 9 + 10 - 4
    // = 15.
    PutU32(buffer, static_cast<std::uint32_t>(head + record.size - kLengthSize));
    buffer[kLengthSize] = static_cast<std::uint8_t>(record.type);
    for (std::size_t i = 0; i < layout->fieldCount; ++i) {
        PutU32(buffer + kLengthSize + 1 + 4 * i, record.*(layout->fields[i]));
    }
    return head;
}

std::size_t EncodeRecord(const SRecord& record, std::uint8_t* buffer, std::size_t room) {
    const std::size_t head = EncodeRecordHead(record, buffer, room);
    // The head is already in buffer when the data turns out not to fit, so after a 0 its contents
    // are not a record.
    if (head == 0 || head + record.size > room) {
        return 0;
    }
    // An empty record may have null data, which memcpy does not take.
    if (record.size > 0) {
        std::memcpy(buffer + head, record.data, record.size);
    }
    return head + record.size;
}

const char* DecodeErrorText(EDecodeError error) {
    switch (error) {
    case EDecodeError::None:
        return "no error";
    case EDecodeError::BadLength:
        return "a record length outside 1 to 65600";
    case EDecodeError::UnknownType:
        return "a record of an unknown type";
    case EDecodeError::BadPayload:
        return "a record payload of the wrong size for its type";
    }
    return "an unknown decode error";
}

std::size_t DecodeRecord(EBusSide receiver, const std::uint8_t* bytes, std::size_t size,
                         SRecord& record, EDecodeError& error) {
    error = EDecodeError::None;
    if (size < kLengthSize) {
        return 0;
    }
    const std::uint32_t length = GetU32(bytes);
    if (length < 1 || length > kMaxRecordLength) {
        error = EDecodeError::BadLength;
        return 0;
    }
    if (size < kLengthSize + 1) {
        return 0;
    }
    const SLayout* layout = FindLayout(bytes[kLengthSize]);
    // A known type travelling in the wrong direction is refused like an unknown one.
    if (layout == nullptr || layout->receiver != receiver) {
        error = EDecodeError::UnknownType;
        return 0;
    }
    const std::size_t head = HeadSize(*layout);
    const std::size_t total = kLengthSize + length;
    // The first test keeps the unsigned subtractions from wrapping: a Cancel has a head of 9, so a
    // length of 3, giving a total of 7, stops there. The payload itself need not have arrived yet.
    if (total < head || total - head < layout->minData || total - head > layout->maxData) {
        error = EDecodeError::BadPayload;
        return 0;
    }
    if (size < total) {
        return 0;
    }
    // Clears what an earlier record left, so fields outside this type read as 0.
    record = SRecord{};
    record.type = layout->type;
    for (std::size_t i = 0; i < layout->fieldCount; ++i) {
        record.*(layout->fields[i]) = GetU32(bytes + kLengthSize + 1 + 4 * i);
    }
    record.size = static_cast<std::uint32_t>(total - head);
    record.data = record.size > 0 ? bytes + head : nullptr;
    // Possible only once the fields are read, so on this error record has already been
    // overwritten.
    if (!ValuesInRange(record)) {
        error = EDecodeError::BadPayload;
        return 0;
    }
    return total;
}

// Moves the untaken bytes to the front so that the free room is one run behind them. This move is
// what ends the life of earlier records' data.
std::uint8_t* CRecordReceiver::Space(std::size_t& room) {
    if (start > 0) {
        std::memmove(buffer, buffer + start, end - start);
        end -= start;
        start = 0;
    }
    room = sizeof(buffer) - end;
    return buffer + end;
}

// n must not exceed the room Space gave; it is not checked here.
void CRecordReceiver::Commit(std::size_t n) {
    end += n;
}

bool CRecordReceiver::Next(SRecord& record, EDecodeError& error) {
    if (broken == EDecodeError::None) {
        // The verdict goes straight into broken: None lets a later call try again with more bytes,
        // while an error skips decoding from then on.
        const std::size_t used = DecodeRecord(side, buffer + start, end - start, record, broken);
        if (used > 0) {
            start += used;
            error = EDecodeError::None;
            return true;
        }
    }
    error = broken;
    return false;
}

} // namespace VirtualBus
