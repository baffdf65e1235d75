#pragma once

#include "port/MsgBase.h"

#include <cstdint>

namespace Tarn::Protocol::IT {

class CITBase;

// The u32 length word ahead of every byte block: a CReqXfrData frame of n data bytes is
// header + kBlockLengthSize + n + trailer bytes long.
constexpr uint32_t kBlockLengthSize = sizeof(uint32_t);

// The memory number of the instrument's flash, where an update goes.
constexpr uint16_t kFlashMemory = 0;

// Image-transfer messages: stack values bound to the image-transfer protocol that builds or
// receives them; every class can be written and read, so a host and a model of the instrument
// share them. Reading checks nothing but the InfoTable count.
//
// Byte blocks (CReqXfrData, CAckMemDump, CReqMemWrite) are never copied into the message:
// writing copies length bytes from data, which the sender keeps alive until Write returns;
// reading leaves data pointing at the first block byte inside the received frame, valid only
// inside the handler. A block that runs past the received bytes overruns the stream, and the
// dispatcher drops the message.

class CQryInfo : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 0;

    explicit CQryInfo(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

// One of the three tables of CRpyInfo: a count and as many entries, at most kMaxEntries. A
// count above kMaxEntries is kept as received, and the table then carries no entries.
struct InfoTable {
    static constexpr uint16_t kMaxEntries = 16;

    struct Entry {
        uint32_t address = 0;   // table 0, entry 0: where a whole image is written
        uint32_t aux = 0;       // not interpreted
        uint32_t blockSize = 0; // table 0, entry 0: size of one erase block
    };

    // The entries carried: count, or none when count is above kMaxEntries.
    uint16_t EntryCount() const { return count <= kMaxEntries ? count : 0; }

    uint16_t count = 0;
    Entry entries[kMaxEntries];
};

// The instrument's update parameters.
class CRpyInfo : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 1;
    static constexpr int kTableCount = 3;

    explicit CRpyInfo(CITBase* protocol);
    // A table whose count is above InfoTable::kMaxEntries is written without entries.
    int Write(CBitStream& stream) override;
    // A table whose count is above InfoTable::kMaxEntries is read without entries; the next
    // table follows at the position reached.
    int Read(CBitStream& stream) override;

    InfoTable tables[kTableCount];
};

// Opens a transfer of length bytes to address; the data follows in CReqXfrData messages.
class CReqXfrBegin : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 2;

    explicit CReqXfrBegin(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint16_t memory = 0; // 0: the flash that receives the image
    uint16_t reserved = 0;
    uint32_t address = 0;
    uint32_t length = 0;
};

// The base of the six acknowledgements: their id and a result, 0 for done, anything else for
// refused or failed. The derived classes add nothing but their id.
class CAckBase : public Port::CMsgBase {
public:
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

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

    explicit CAckXfrBegin(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// One block of the transfer; blocks follow each other without gaps.
class CReqXfrData : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 4;

    explicit CReqXfrData(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

class CAckXfrData : public CAckBase {
public:
    static constexpr uint32_t kId = 5;

    explicit CAckXfrData(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// Closes the transfer: the byte sum of all its data, modulo 65536.
class CReqXfrEnd : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 6;

    explicit CReqXfrEnd(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint16_t checksum = 0;
};

class CAckXfrEnd : public CAckBase {
public:
    static constexpr uint32_t kId = 7;

    explicit CAckXfrEnd(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// Erases the erase block of the given index, counted from 0.
class CReqErase : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 8;

    explicit CReqErase(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint16_t memory = 0;
    uint16_t reserved = 0;
    uint32_t block = 0;
};

class CAckErase : public CAckBase {
public:
    static constexpr uint32_t kId = 9;

    explicit CAckErase(CITBase* protocol) : CAckBase(protocol, kId) {}
};

class CReqReset : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 10;

    explicit CReqReset(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

class CAckReset : public CAckBase {
public:
    static constexpr uint32_t kId = 11;

    explicit CAckReset(CITBase* protocol) : CAckBase(protocol, kId) {}
};

// Not interpreted. The two u32 are seven-bit, the two u8 always plain.
class CReqChecksum : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 12;

    explicit CReqChecksum(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint8_t firstByte = 0;
    uint8_t secondByte = 0;
    uint32_t firstLong = 0;
    uint32_t secondLong = 0;
};

// Not interpreted. The u32 is seven-bit, the u8 always plain.
class CRpyChecksum : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 13;

    explicit CRpyChecksum(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint8_t firstByte = 0;
    uint32_t longWord = 0;
};

// Not interpreted; laid out like CReqXfrBegin.
class CReqMemDump : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 14;

    explicit CReqMemDump(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint16_t memory = 0;
    uint16_t reserved = 0;
    uint32_t address = 0;
    uint32_t length = 0;
};

// Not interpreted: a result and a byte block.
class CAckMemDump : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 15;

    explicit CAckMemDump(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint16_t result = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// Not interpreted. The extra u32 is on the wire only when the protocol object the message is
// bound to has a version other than 0, whatever the received header says.
class CReqMemWrite : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 16;

    explicit CReqMemWrite(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint16_t memory = 0;
    uint16_t reserved = 0;
    uint32_t address = 0;
    uint32_t extra = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;

private:
    bool HasExtra() const;
};

// Not interpreted: a result and a value.
class CAckMemWrite : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 17;

    explicit CAckMemWrite(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint16_t result = 0;
    uint32_t value = 0;
};

class CReqUpdRefChecksum : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 18;

    explicit CReqUpdRefChecksum(CITBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

class CAckUpdRefChecksum : public CAckBase {
public:
    static constexpr uint32_t kId = 19;

    explicit CAckUpdRefChecksum(CITBase* protocol) : CAckBase(protocol, kId) {}
};

} // namespace Tarn::Protocol::IT
