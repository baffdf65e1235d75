// What a virtual instrument is made of: its two programs, its flash, its displays, its link
// values and the faults it is told to commit. Plain values, copied by the instrument.
#pragma once

#include "port/PortBase.h"
#include "port/ProtocolBase.h"
#include "port/VelaSonet.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace Instrument {

// A program's version (in hundredths: 120 stands for 1.20) and build.
struct SVersion {
    uint16_t version;
    uint16_t build;
};

// The protocols a program lists in its protocol reply, indexed by protocol number: the version
// it announces, or kNotListed.
constexpr int kNotListed = -1;
using ProtocolVersions = std::array<int, Tarn::Port::CPortBase::kSlotCount>;

// One listed protocol: its number and the version announced for it.
struct SListedProtocol {
    int number;
    int version;
};

// A protocol table listing exactly the given protocols. Thread: any. Errors: std::out_of_range
// for a number outside 0 to 14.
ProtocolVersions ListProtocols(std::initializer_list<SListedProtocol> protocols);

// Where the image goes and how the flash is divided into erase blocks.
struct SFlashLayout {
    uint32_t address;
    uint32_t blockSize;
    uint32_t blockCount;
};

// The n-th request (counted from 1) with a given protocol number and message id.
struct SRequestMatch {
    uint32_t protocolId;
    uint32_t messageId;
    uint32_t occurrence = 1;
};

// What becomes of the reply to a matched request.
enum class EReplyFault {
    Drop,       // never sent
    Delay,      // sent only when the driver releases the delayed replies
    FailResult, // sent with the fault's result instead of success (messages with a result)
    CorruptCrc, // sent with its CRC broken
    Vanish,     // the request is not answered: the instrument leaves the bus and stays away
};

// A fault committed on the reply to one request.
struct SReplyFault {
    EReplyFault kind;
    SRequestMatch request;
    uint32_t result = 1; // FailResult only
};

// The faults the instrument commits; none by default.
struct SFaults {
    std::vector<SReplyFault> replies;
    // A reboot into update mode restarts the operating system instead.
    bool stayInOperatingSystem = false;
    // The version and the build a newly installed operating system reports instead of its
    // image's.
    std::optional<uint16_t> installedVersion;
    std::optional<uint16_t> installedBuild;
};

// By default: an operating system older than the embedded container's, a flash of 2 MiB with
// room for that container, one text display, and frames as large as the tool's transfer buffers.
struct SInstrumentConfig {
    // The installed operating system; none makes the instrument start in its update program.
    std::optional<SVersion> operatingSystem = SVersion{118, 214};
    SVersion updateProgram{38, 56};
    ProtocolVersions operatingSystemProtocols =
        ListProtocols({{Tarn::Port::kProtocolControl, Tarn::Protocol::Ctrl::CCtrlBase::kVersion}});
    ProtocolVersions updateProgramProtocols =
        ListProtocols({{Tarn::Port::kProtocolImageTransfer, Tarn::Protocol::IT::CITBase::kVersion},
                       {Tarn::Port::kProtocolDisplay, Tarn::Protocol::UI::CUIBase::kVersion},
                       {Tarn::Port::kProtocolControl, Tarn::Protocol::Ctrl::CCtrlBase::kVersion}});
    SFlashLayout flash{0x00100000, 0x10000, 32};
    // The displays the update program offers: the first displayCount entries.
    uint32_t displayCount = 1;
    std::array<Tarn::Protocol::UI::DisplayInfo, Tarn::Protocol::UI::kMaxDisplays> displays{
        {{Tarn::Protocol::UI::kTextDisplayKind, 1, 0}}};
    // The largest frame the instrument takes, in bytes.
    uint32_t maxMessageSize = 49152;
    SFaults faults;
};

} // namespace Instrument
