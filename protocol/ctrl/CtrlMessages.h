#pragma once

#include "port/FieldMessage.h"
#include "port/PortBase.h"

#include <cstdint>

namespace Tarn::Protocol::Ctrl {

class CCtrlBase;

// The mode code space of CRpyVersion, CReqReboot and CQryVersionSpec.
constexpr int kModeOperatingSystem = 0;
constexpr int kModeUpdate = 4;

// Control messages: stack values bound to the control protocol that builds or receives them,
// each listing its body's fields once. SevenBit fields use their seven-bit form when the header
// operations ask for it; Plain fields never do.
template <class TMessage, uint32_t Id>
using CCtrlMessage = Port::CFieldMessage<TMessage, CCtrlBase, Id>;
using Port::LowSevenBits;
using Port::NumberedPairs;
using Port::Plain;
using Port::SevenBit;

class CQryVersion : public CCtrlMessage<CQryVersion, 0> {
public:
    static constexpr const char* kName = "QryVersion";
    using CFieldMessage::CFieldMessage;
};

// The instrument's running program. Only mode is interpreted; the other fields are carried as
// received so that they can be shown.
class CRpyVersion : public CCtrlMessage<CRpyVersion, 1> {
public:
    static constexpr const char* kName = "RpyVersion";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(SevenBit(firstByte), SevenBit(secondByte), SevenBit(firstWord),
                SevenBit<uint8_t>(mode), SevenBit<uint8_t>(fourthByte), SevenBit(secondWord),
                SevenBit(thirdWord), SevenBit(longWord));
    }

    uint8_t firstByte = 0;
    uint8_t secondByte = 0;
    uint16_t firstWord = 0;
    int mode = 0; // kModeUpdate while the update program runs
    int fourthByte = 0;
    uint16_t secondWord = 0;
    uint16_t thirdWord = 0;
    uint32_t longWord = 0;
};

class CQryProtocol : public CCtrlMessage<CQryProtocol, 2> {
public:
    static constexpr const char* kName = "QryProtocol";
    using CFieldMessage::CFieldMessage;
};

// The protocols the instrument supports, each with its version, indexed by protocol number. Pairs
// naming a number outside the slots are read and skipped.
class CRpyProtocol : public CCtrlMessage<CRpyProtocol, 3> {
public:
    static constexpr const char* kName = "RpyProtocol";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(NumberedPairs(supported, versions));
    }

    bool supported[Port::CPortBase::kSlotCount] = {};
    int versions[Port::CPortBase::kSlotCount] = {};
};

// Restart into the given mode; no reply, the instrument leaves and comes back.
class CReqReboot : public CCtrlMessage<CReqReboot, 4> {
public:
    static constexpr const char* kName = "ReqReboot";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(LowSevenBits(mode)); }

    int mode = 0;
};

// Start the code placed at address.
class CReqBoot : public CCtrlMessage<CReqBoot, 5> {
public:
    static constexpr const char* kName = "ReqBoot";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(SevenBit(address)); }

    uint32_t address = 0;
};

// Version and build of the program of the given mode.
class CQryVersionSpec : public CCtrlMessage<CQryVersionSpec, 6> {
public:
    static constexpr const char* kName = "QryVersionSpec";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(Plain<uint8_t>(mode)); }

    int mode = 0;
};

// status kVersionUnavailable: the asked program's version is not available. versionNumber is in
// hundredths.
class CRpyVersionSpec : public CCtrlMessage<CRpyVersionSpec, 7> {
public:
    static constexpr const char* kName = "RpyVersionSpec";
    static constexpr uint8_t kVersionUnavailable = 3;
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(status), SevenBit(versionNumber), SevenBit(build));
    }

    uint8_t status = kVersionUnavailable;
    uint16_t versionNumber = 0xFFFF;
    uint16_t build = 0xFFFF;
};

class CReqSetSerial : public CCtrlMessage<CReqSetSerial, 8> {
public:
    static constexpr const char* kName = "ReqSetSerial";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(SevenBit(serial)); }

    uint32_t serial = 0;
};

class CAckSetSerial : public CCtrlMessage<CAckSetSerial, 9> {
public:
    static constexpr const char* kName = "AckSetSerial";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(Plain(result)); }

    uint8_t result = 0;
};

// Every control message, by number.
using CtrlMessages =
    Port::SMessageList<CQryVersion, CRpyVersion, CQryProtocol, CRpyProtocol, CReqReboot, CReqBoot,
                       CQryVersionSpec, CRpyVersionSpec, CReqSetSerial, CAckSetSerial>;

} // namespace Tarn::Protocol::Ctrl
