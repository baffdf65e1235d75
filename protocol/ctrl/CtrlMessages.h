#pragma once

#include "port/MsgBase.h"
#include "port/PortBase.h"

#include <cstdint>

namespace Tarn::Protocol::Ctrl {

class CCtrlBase;

// The mode code space of CRpyVersion, CReqReboot and CQryVersionSpec.
constexpr int kModeOperatingSystem = 0;
constexpr int kModeUpdate = 4;

// Control messages: stack values bound to the control protocol that builds or receives them.
// Fields marked seven-bit use their seven-bit form when the header operations ask for it.

class CQryVersion : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 0;

    explicit CQryVersion(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

// The instrument's running program. Only mode is interpreted; the other fields are carried as
// received so that they can be shown. All fields are seven-bit.
class CRpyVersion : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 1;

    explicit CRpyVersion(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint8_t firstByte = 0;
    uint8_t secondByte = 0;
    uint16_t firstWord = 0;
    int mode = 0; // kModeUpdate while the update program runs
    int fourthByte = 0;
    uint16_t secondWord = 0;
    uint16_t thirdWord = 0;
    uint32_t longWord = 0;
};

class CQryProtocol : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 2;

    explicit CQryProtocol(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

// The protocols the instrument supports, each with its version, indexed by protocol number. On
// the wire: a count byte, then a number byte and a version byte per protocol.
class CRpyProtocol : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 3;

    explicit CRpyProtocol(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    // Pairs naming a number outside the slots are read and skipped.
    int Read(CBitStream& stream) override;

    bool supported[Port::CPortBase::kSlotCount] = {};
    int versions[Port::CPortBase::kSlotCount] = {};
};

// Restart into the given mode; no reply, the instrument leaves and comes back. The mode byte
// always goes with its top bit clear.
class CReqReboot : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 4;

    explicit CReqReboot(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    int mode = 0;
};

// Start the code placed at address. Seven-bit.
class CReqBoot : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 5;

    explicit CReqBoot(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint32_t address = 0;
};

// Version and build of the program of the given mode. The mode byte is always plain.
class CQryVersionSpec : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 6;

    explicit CQryVersionSpec(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    int mode = 0;
};

// status kVersionUnavailable: the asked program's version is not available. versionNumber is in
// hundredths. status is always plain, versionNumber and build are seven-bit.
class CRpyVersionSpec : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 7;
    static constexpr uint8_t kVersionUnavailable = 3;

    explicit CRpyVersionSpec(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint8_t status = kVersionUnavailable;
    uint16_t versionNumber = 0xFFFF;
    uint16_t build = 0xFFFF;
};

// Seven-bit.
class CReqSetSerial : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 8;

    explicit CReqSetSerial(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint32_t serial = 0;
};

// The result byte is always plain.
class CAckSetSerial : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 9;

    explicit CAckSetSerial(CCtrlBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint8_t result = 0;
};

} // namespace Tarn::Protocol::Ctrl
