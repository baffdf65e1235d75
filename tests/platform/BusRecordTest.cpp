/*
 * Checks how bus records are encoded, decoded and collected from a stream. Well-formed records are
 * built by Make and go through the encoder, while malformed ones are put together by Raw, which
 * checks nothing and can therefore produce what the encoder refuses. Decoding takes the receiving
 * side as an argument, because a type that is valid towards the host is unknown towards the device
 * and the reverse. The receiver tests keep to one order of calls: ask for Space, copy bytes there,
 * Commit their number, then call Next until it returns false.
 */
#include "platform/bus/BusRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace VirtualBus;

using Bytes = std::vector<std::uint8_t>;

// Appends the low byte first whatever the byte order of the machine: 0x01020304 becomes 4, 3, 2,
// 1.
void AppendU32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A record as raw wire bytes: the given length field, the type byte, payload words, then n bytes.
Bytes Raw(std::uint32_t length, std::uint8_t type, std::vector<std::uint32_t> words,
          std::size_t dataBytes = 0) {
    // In a well-formed record the length counts the type byte and the payload but not itself:
    // Raw(9, 0x01, {3, 1}) is 4 + 1 + 8 = 13 bytes. It is written as given and not compared with
    // what follows, so a case can announce more or less than it sends.
    Bytes bytes;
    AppendU32(bytes, length);
    bytes.push_back(type);
    for (std::uint32_t word : words) {
        AppendU32(bytes, word);
    }
    bytes.resize(bytes.size() + dataBytes, 0x5A);
    return bytes;
}

// Make points records at this array instead of copying it, so a size passed to Make must not
// exceed 5.
const std::uint8_t kData[] = {1, 2, 3, 4, 5};

// One record together with the side that has to accept it when it is decoded.
struct SRoundTrip {
    const char* name;
    EBusSide receiver;
    SRecord record;
};

// Access and version keep their defaults here; the open record sets them afterwards.
SRecord Make(ERecordType type, std::uint32_t tag, std::uint32_t status, std::uint32_t code,
             std::uint32_t capacity, std::uint32_t bytes, std::uint32_t size) {
    SRecord record;
    record.type = type;
    record.tag = tag;
    record.status = status;
    record.code = code;
    record.capacity = capacity;
    record.bytes = bytes;
    record.data = size > 0 ? kData : nullptr;
    record.size = size;
    return record;
}

// The fields are compared for each type, including those the type does not carry. These are zero
// in what Make built, so the decoder must not leave stray values in them.
TEST(BusRecordTest, EveryTypeSurvivesEncodingAndDecoding) {
    SRecord open = Make(ERecordType::Open, 0, 0, 0, 0, 0, 0);
    open.access = 3;
    open.version = 1;
    const SRoundTrip cases[] = {
        {"open", EBusSide::Device, open},
        {"ioctl", EBusSide::Device, Make(ERecordType::Ioctl, 7, 0, 0x222100, 255, 0, 5)},
        {"write", EBusSide::Device, Make(ERecordType::Write, 8, 0, 0, 0, 0, 5)},
        {"read", EBusSide::Device, Make(ERecordType::Read, 9, 0, 0, 49152, 0, 0)},
        {"cancel", EBusSide::Device, Make(ERecordType::Cancel, 10, 0, 0, 0, 0, 0)},
        {"opened", EBusSide::Host, Make(ERecordType::Opened, 0, 5, 0, 0, 0, 0)},
        {"ioctl done", EBusSide::Host, Make(ERecordType::IoctlDone, 7, 0, 0, 0, 0, 3)},
        {"write done", EBusSide::Host, Make(ERecordType::WriteDone, 8, 31, 0, 0, 4096, 0)},
        {"read done", EBusSide::Host, Make(ERecordType::ReadDone, 0xFFFFFFFF, 234, 0, 0, 0, 5)},
        {"interrupt", EBusSide::Host, Make(ERecordType::Interrupt, 0, 0, 0, 0, 0, 0)},
    };
    for (const SRoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // Room to spare: the longest record here is the ioctl, with 4 + 1 + 12 + 5 = 22 bytes.
        std::uint8_t wire[64];
        const std::size_t size = EncodeRecord(c.record, wire, sizeof(wire));
        // A record has at least its four length bytes and the type byte, so the interrupt, the
        // shortest, takes 5.
        ASSERT_GT(size, 4u);
        SRecord got;
        // Starts out as an error, so the check below passes only if a successful decode resets it.
        EDecodeError error = EDecodeError::BadLength;
        ASSERT_EQ(DecodeRecord(c.receiver, wire, size, got, error), size);
        EXPECT_EQ(error, EDecodeError::None);
        EXPECT_EQ(got.type, c.record.type);
        EXPECT_EQ(got.tag, c.record.tag);
        EXPECT_EQ(got.status, c.record.status);
        EXPECT_EQ(got.code, c.record.code);
        EXPECT_EQ(got.access, c.record.access);
        EXPECT_EQ(got.version, c.record.version);
        EXPECT_EQ(got.capacity, c.record.capacity);
        EXPECT_EQ(got.bytes, c.record.bytes);
        ASSERT_EQ(got.size, c.record.size);
        if (got.size > 0) {
            EXPECT_EQ(std::memcmp(got.data, kData, got.size), 0);
        }
    }
}

TEST(BusRecordTest, TheWireFormIsLittleEndian) {
    std::uint8_t wire[32];
    const std::size_t size =
        EncodeRecord(Make(ERecordType::WriteDone, 0x01020304, 0, 0, 0, 0x0A0B, 0), wire, 32);
    // The length 13 covers the type byte and three words: tag, status and byte count. With the
    // length field itself that makes 17 bytes.
    const Bytes expected = {13, 0, 0, 0, 0x83, 4, 3, 2, 1, 0, 0, 0, 0, 0x0B, 0x0A, 0, 0};
    EXPECT_EQ(Bytes(wire, wire + size), expected);
}

TEST(BusRecordTest, EncodingRefusesRecordsTheBusForbidsOrThatDoNotFit) {
    std::uint8_t wire[64];
    // Zero is the encoder's refusal. A write needs data, a read needs a capacity from 1 to 65536,
    // and a cancel carries no data.
    EXPECT_EQ(EncodeRecord(Make(ERecordType::Write, 1, 0, 0, 0, 0, 0), wire, 64), 0u);
    EXPECT_EQ(EncodeRecord(Make(ERecordType::Read, 1, 0, 0, 0, 0, 0), wire, 64), 0u);
    EXPECT_EQ(EncodeRecord(Make(ERecordType::Read, 1, 0, 0, 65537, 0, 0), wire, 64), 0u);
    EXPECT_EQ(EncodeRecord(Make(ERecordType::Cancel, 1, 0, 0, 0, 0, 5), wire, 64), 0u);
    // This write takes 4 + 1 + 4 + 5 = 14 bytes, so a buffer of 13 is refused and one of 14 is
    // filled to the end.
    EXPECT_EQ(EncodeRecord(Make(ERecordType::Write, 1, 0, 0, 0, 0, 5), wire, 13), 0u);
    EXPECT_EQ(EncodeRecord(Make(ERecordType::Write, 1, 0, 0, 0, 0, 5), wire, 14), 14u);
}

struct SMalformed {
    const char* name;
    EBusSide receiver;
    Bytes bytes;
    EDecodeError error;
    // How many bytes show the fault: the length field, the type byte, or (0) the whole record
    // when a value is out of range.
    std::size_t shows;
};

// Each case is decoded twice, first with its bytes complete and then cut to those that already
// give the fault away. A result of 0 says only that no record was taken; the error has to name the
// reason.
TEST(BusRecordTest, MalformedRecordsAreRefusedAsSoonAsTheyShow) {
    // The general length limit and a type's own limits are separate. A read answer of 9 + 65537 =
    // 65546 stays under the first but carries one data byte too many, so it is a bad payload and
    // not a bad length.
    const SMalformed cases[] = {
        {"length zero", EBusSide::Host, Raw(0, 0x81, {}), EDecodeError::BadLength, 4},
        {"length too large", EBusSide::Host, Raw(65601, 0x84, {}), EDecodeError::BadLength, 4},
        {"length huge", EBusSide::Device, Raw(0xFFFFFFFF, 0x03, {}), EDecodeError::BadLength, 4},
        {"unknown type", EBusSide::Host, Raw(1, 0x86, {}), EDecodeError::UnknownType, 5},
        {"type zero", EBusSide::Device, Raw(1, 0x00, {}), EDecodeError::UnknownType, 5},
        {"host type to host", EBusSide::Host, Raw(9, 0x01, {3, 1}), EDecodeError::UnknownType, 5},
        {"device type to device", EBusSide::Device, Raw(5, 0x81, {0}), EDecodeError::UnknownType,
         5},
        {"opened too short", EBusSide::Host, Raw(4, 0x81, {}, 3), EDecodeError::BadPayload, 5},
        {"opened too long", EBusSide::Host, Raw(6, 0x81, {0}, 1), EDecodeError::BadPayload, 5},
        {"interrupt with payload", EBusSide::Host, Raw(2, 0x85, {}, 1), EDecodeError::BadPayload,
         5},
        {"write done short", EBusSide::Host, Raw(9, 0x83, {1, 0}), EDecodeError::BadPayload, 5},
        {"read done without status", EBusSide::Host, Raw(5, 0x84, {1}), EDecodeError::BadPayload,
         5},
        {"read done too much data", EBusSide::Host, Raw(9 + 65537, 0x84, {1, 0}),
         EDecodeError::BadPayload, 5},
        {"write without data", EBusSide::Device, Raw(5, 0x03, {1}), EDecodeError::BadPayload, 5},
        {"read capacity zero", EBusSide::Device, Raw(9, 0x04, {1, 0}), EDecodeError::BadPayload, 0},
        {"read capacity too large", EBusSide::Device, Raw(9, 0x04, {1, 65537}),
         EDecodeError::BadPayload, 0},
        {"ioctl capacity too large", EBusSide::Device, Raw(13, 0x02, {1, 0x222000, 65537}),
         EDecodeError::BadPayload, 0},
        {"open short", EBusSide::Device, Raw(5, 0x01, {3}), EDecodeError::BadPayload, 5},
    };
    for (const SMalformed& c : cases) {
        SCOPED_TRACE(c.name);
        SRecord record;
        EDecodeError error = EDecodeError::None;
        EXPECT_EQ(DecodeRecord(c.receiver, c.bytes.data(), c.bytes.size(), record, error), 0u);
        EXPECT_EQ(error, c.error);
        // A fault shows as soon as its bytes are in: no waiting for a payload that may never come.
        const std::size_t shows = c.shows == 0 ? c.bytes.size() : c.shows;
        EXPECT_EQ(DecodeRecord(c.receiver, c.bytes.data(), shows, record, error), 0u);
        EXPECT_EQ(error, c.error);
    }
}

TEST(BusRecordTest, ReceiverTakesRecordsArrivingInAnyPieces) {
    // The stream is 17 + 16 + 5 = 38 bytes. Single bytes and pieces of 3 split length fields,
    // pieces of 7 cross from one record into the next, and the last size delivers the three
    // records in one go.
    Bytes stream = Raw(13, 0x83, {7, 0, 49152});
    const Bytes second = Raw(9 + 3, 0x84, {8, 0}, 3);
    stream.insert(stream.end(), second.begin(), second.end());
    const Bytes third = Raw(1, 0x85, {});
    stream.insert(stream.end(), third.begin(), third.end());

    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        auto receiver = std::make_unique<CRecordReceiver>(EBusSide::Host);
        std::vector<SRecord> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            std::size_t room = 0;
            // Space is asked for again before each piece, since the place and the room depend on
            // what has been committed and taken so far.
            std::uint8_t* space = receiver->Space(room);
            // The last piece may be shorter: with pieces of 7, five are full and 3 bytes remain.
            const std::size_t n = std::min(piece, stream.size() - at);
            ASSERT_GE(room, n);
            std::memcpy(space, stream.data() + at, n);
            receiver->Commit(n);
            SRecord record;
            EDecodeError error;
            // One piece can complete several records, so Next is called until it returns false.
            // False without an error means that more bytes are needed.
            while (receiver->Next(record, error)) {
                // A record holds a bare pointer to its data, so the checks after the loop look
                // only at its values; the receiver's buffer may have been reused by then.
                got.push_back(record);
            }
            ASSERT_EQ(error, EDecodeError::None);
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].bytes, 49152u);
        EXPECT_EQ(got[1].tag, 8u);
        EXPECT_EQ(got[1].size, 3u);
        EXPECT_EQ(got[2].type, ERecordType::Interrupt);
        // Once the last record is taken, no byte may be left over.
        EXPECT_EQ(receiver->Pending(), 0u);
    }
}

// After a bad record the start of the next one is no longer known, so the receiver does not look
// for it: each later call to Next fails with the same error.
TEST(BusRecordTest, ReceiverStaysBrokenAfterABadRecord) {
    auto receiver = std::make_unique<CRecordReceiver>(EBusSide::Host);
    Bytes stream = Raw(1, 0x85, {});
    const Bytes bad = Raw(1, 0x7F, {});
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), stream.begin(), stream.begin() + 5);
    std::size_t room = 0;
    std::memcpy(receiver->Space(room), stream.data(), stream.size());
    receiver->Commit(stream.size());
    SRecord record;
    EDecodeError error;
    EXPECT_TRUE(receiver->Next(record, error));
    EXPECT_FALSE(receiver->Next(record, error));
    EXPECT_EQ(error, EDecodeError::UnknownType);
    EXPECT_FALSE(receiver->Next(record, error));
    EXPECT_EQ(error, EDecodeError::UnknownType);
}

TEST(BusRecordTest, ReceiverHoldsTheLargestRecord) {
    auto receiver = std::make_unique<CRecordReceiver>(EBusSide::Device);
    // 13 is the type byte plus the words for tag, code and capacity; the data fills what remains
    // of the largest length.
    const Bytes largest = Raw(kMaxRecordLength, 0x02, {1, 0x222100, 0}, kMaxRecordLength - 13);
    ASSERT_EQ(largest.size(), kMaxRecordBytes);
    std::size_t room = 0;
    std::uint8_t* space = receiver->Space(room);
    // An empty receiver offers room for exactly one record of the largest size, so such a record
    // can be complete before any of it has to be taken out.
    ASSERT_EQ(room, kMaxRecordBytes);
    std::memcpy(space, largest.data(), largest.size());
    receiver->Commit(largest.size());
    SRecord record;
    EDecodeError error;
    ASSERT_TRUE(receiver->Next(record, error));
    EXPECT_EQ(record.size, kMaxRecordLength - 13);
}

} // namespace
