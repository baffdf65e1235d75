#pragma once

#include "port/FieldMessage.h"

#include <cstdint>

namespace Tarn::Protocol::IT {

class CITBase;

// The u32 length word ahead of every byte block: a CReqXfrData frame of n data bytes is
// header + kBlockLengthSize + n + trailer bytes long.
constexpr uint32_t kBlockLengthSize = sizeof(uint32_t);

// The memory number of the instrument's flash, where an update goes.
constexpr uint16_t kFlashMemory = 0;

// Image-transfer messages: stack values bound to the image-transfer protocol that builds or
// receives them, each listing its body's fields once; every class can be written and read, so a
// host and a model of the instrument share them. Reading checks nothing but the InfoTable count.
//
// Byte blocks (CReqXfrData, CAckMemDump, CReqMemWrite) are never copied into the message:
// writing copies length bytes from data, which the sender keeps alive until Write returns;
// reading leaves data pointing at the first block byte inside the received frame, valid only
// inside the handler. A block that runs past the received bytes overruns the stream, and the
// dispatcher drops the message.
template <class TMessage, uint32_t Id>
using CITMessage = Port::CFieldMessage<TMessage, CITBase, Id>;
using Port::Block;
using Port::ListOrNone;
using Port::Plain;
using Port::Records;
using Port::UnmaskedSevenBit;
using Port::Versioned;

class CQryInfo : public CITMessage<CQryInfo, 0> {
public:
    static constexpr const char* kName = "QryInfo";
    using CFieldMessage::CFieldMessage;
};

// One of the three tables of CRpyInfo: a count and as many entries, at most kMaxEntries. A
// count above kMaxEntries is kept as received, and the table then carries no entries.
struct InfoTable {
    static constexpr uint16_t kMaxEntries = 16;

    struct Entry {
        template <class TArchive> void Fields(TArchive& archive) {
            archive(Plain(address), Plain(aux), Plain(blockSize));
        }

        uint32_t address = 0;   // table 0, entry 0: where a whole image is written
        uint32_t aux = 0;       // not interpreted
        uint32_t blockSize = 0; // table 0, entry 0: size of one erase block
    };

    template <class TArchive> void Fields(TArchive& archive) {
        archive(ListOrNone(count, entries));
    }
    // The entries carried: count, or none when count is above kMaxEntries.
    uint16_t EntryCount() const { return count <= kMaxEntries ? count : 0; }

    uint16_t count = 0;
    Entry entries[kMaxEntries];
};

// The instrument's update parameters. A table whose count is above InfoTable::kMaxEntries goes
// without entries both ways; the next table follows at the position reached.
class CRpyInfo : public CITMessage<CRpyInfo, 1> {
public:
    static constexpr const char* kName = "RpyInfo";
    static constexpr int kTableCount = 3;
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(Records(tables)); }

    InfoTable tables[kTableCount];
};

// The layout of CReqXfrBegin and CReqMemDump: a memory, a reserved word, an address and a
// length.
template <class TMessage, uint32_t Id> class CRegionRequest : public CITMessage<TMessage, Id> {
public:
    using CITMessage<TMessage, Id>::CITMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(memory), Plain(reserved), Plain(address), Plain(length));
    }

    uint16_t memory = 0; // 0: the flash that receives the image
    uint16_t reserved = 0;
    uint32_t address = 0;
    uint32_t length = 0;
};

// Opens a transfer of length bytes to address; the data follows in CReqXfrData messages.
class CReqXfrBegin : public CRegionRequest<CReqXfrBegin, 2> {
public:
    static constexpr const char* kName = "ReqXfrBegin";
    using CRegionRequest::CRegionRequest;
};

// The base of the six acknowledgements: their id and a result, 0 for done, anything else for
// refused or failed. The derived classes add nothing but their id.
class CAckBase : public Port::CMsgBase {
public:
    int Write(CBitStream& stream) override { return WriteFields(stream, m_messageId, *this); }
    int Read(CBitStream& stream) override { return ReadFields(stream, m_messageId, *this); }

    template <class TArchive> void Fields(TArchive& archive) { archive(Plain(result)); }
    uint32_t GetMessageId() const { return m_messageId; }

    uint16_t result = 0;

protected:
    CAckBase(CITBase* protocol, uint32_t messageId);

private:
    uint32_t m_messageId;
};

class CAckXfrBegin : public CAckBase {
public:
    static constexpr uint32_t kId = 3;
    static constexpr const char* kName = "AckXfrBegin";

    explicit CAckXfrBegin(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// One block of the transfer; blocks follow each other without gaps.
class CReqXfrData : public CITMessage<CReqXfrData, 4> {
public:
    static constexpr const char* kName = "ReqXfrData";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(Block(length, data)); }

    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

class CAckXfrData : public CAckBase {
public:
    static constexpr uint32_t kId = 5;
    static constexpr const char* kName = "AckXfrData";

    explicit CAckXfrData(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// Closes the transfer: the byte sum of all its data, modulo 65536.
class CReqXfrEnd : public CITMessage<CReqXfrEnd, 6> {
public:
    static constexpr const char* kName = "ReqXfrEnd";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(Plain(checksum)); }

    uint16_t checksum = 0;
};

class CAckXfrEnd : public CAckBase {
public:
    static constexpr uint32_t kId = 7;
    static constexpr const char* kName = "AckXfrEnd";

    explicit CAckXfrEnd(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// Erases the erase block of the given index, counted from 0.
class CReqErase : public CITMessage<CReqErase, 8> {
public:
    static constexpr const char* kName = "ReqErase";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(memory), Plain(reserved), Plain(block));
    }

    uint16_t memory = 0;
    uint16_t reserved = 0;
    uint32_t block = 0;
};

class CAckErase : public CAckBase {
public:
    static constexpr uint32_t kId = 9;
    static constexpr const char* kName = "AckErase";

    explicit CAckErase(CITBase* protocol) : CAckBase(protocol, kId) {}
};

class CReqReset : public CITMessage<CReqReset, 10> {
public:
    static constexpr const char* kName = "ReqReset";
    using CFieldMessage::CFieldMessage;
};

class CAckReset : public CAckBase {
public:
    static constexpr uint32_t kId = 11;
    static constexpr const char* kName = "AckReset";

    explicit CAckReset(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// Not interpreted. The two u32 are seven-bit when the header asks, the two u8 always plain.
class CReqChecksum : public CITMessage<CReqChecksum, 12> {
public:
    static constexpr const char* kName = "ReqChecksum";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(firstByte), Plain(secondByte), UnmaskedSevenBit(firstLong),
                UnmaskedSevenBit(secondLong));
    }

    uint8_t firstByte = 0;
    uint8_t secondByte = 0;
    uint32_t firstLong = 0;
    uint32_t secondLong = 0;
};

// Not interpreted. The u32 is seven-bit when the header asks, the u8 always plain.
class CRpyChecksum : public CITMessage<CRpyChecksum, 13> {
public:
    static constexpr const char* kName = "RpyChecksum";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(firstByte), UnmaskedSevenBit(longWord));
    }

    uint8_t firstByte = 0;
    uint32_t longWord = 0;
};

// Not interpreted; laid out like CReqXfrBegin.
class CReqMemDump : public CRegionRequest<CReqMemDump, 14> {
public:
    static constexpr const char* kName = "ReqMemDump";
    using CRegionRequest::CRegionRequest;
};

// Not interpreted: a result and a byte block.
class CAckMemDump : public CITMessage<CAckMemDump, 15> {
public:
    static constexpr const char* kName = "AckMemDump";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(result), Block(length, data));
    }

    uint16_t result = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// Not interpreted. The extra u32 is on the wire only when the protocol object the message is
// bound to has a version other than 0, whatever the received header says.
class CReqMemWrite : public CITMessage<CReqMemWrite, 16> {
public:
    static constexpr const char* kName = "ReqMemWrite";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(memory), Plain(reserved), Plain(address), Versioned(Plain(extra)),
                Block(length, data));
    }

    uint16_t memory = 0;
    uint16_t reserved = 0;
    uint32_t address = 0;
    uint32_t extra = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// Not interpreted: a result and a value.
class CAckMemWrite : public CITMessage<CAckMemWrite, 17> {
public:
    static constexpr const char* kName = "AckMemWrite";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(result), Plain(value));
    }

    uint16_t result = 0;
    uint32_t value = 0;
};

class CReqUpdRefChecksum : public CITMessage<CReqUpdRefChecksum, 18> {
public:
    static constexpr const char* kName = "ReqUpdRefChecksum";
    using CFieldMessage::CFieldMessage;
};

class CAckUpdRefChecksum : public CAckBase {
public:
    static constexpr uint32_t kId = 19;
    static constexpr const char* kName = "AckUpdRefChecksum";

    explicit CAckUpdRefChecksum(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// Every image-transfer message, by number.
using ItMessages =
    Port::SMessageList<CQryInfo, CRpyInfo, CReqXfrBegin, CAckXfrBegin, CReqXfrData, CAckXfrData,
                       CReqXfrEnd, CAckXfrEnd, CReqErase, CAckErase, CReqReset, CAckReset,
                       CReqChecksum, CRpyChecksum, CReqMemDump, CAckMemDump, CReqMemWrite,
                       CAckMemWrite, CReqUpdRefChecksum, CAckUpdRefChecksum>;

} // namespace Tarn::Protocol::IT
