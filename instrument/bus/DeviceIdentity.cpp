/*
 * Plays the instrument's side of identification: it answers the driver's I/O controls, and the
 * control transfers they carry, from constants, the chosen product and faults, and the state of
 * the running program that the caller passes in. Answer picks the reply by code; a control
 * transfer is unpacked into a set-up and goes on to the descriptors or the vendor requests. Its
 * reply is shortened first to the length in the set-up and then to the caller's capacity. A
 * request that is not recognised ends as an error status with no output.
 */
#include "instrument/bus/DeviceIdentity.h"

#include "platform/bus/BusConfig.h"
#include "port/VelaSonet.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Instrument {

namespace {

using VirtualBus::kIoctlControlTransfer;
using VirtualBus::kIoctlGetDeviceStringIndex;
using VirtualBus::kIoctlGetDriverName;
using VirtualBus::kIoctlGetInterfaceNumber;
using VirtualBus::kIoctlGetInterfaceStringIndex;
using VirtualBus::kIoctlGetManufacturerIndex;
using VirtualBus::kIoctlGetProductIndex;
using VirtualBus::kStatusGenFailure;
using VirtualBus::kStatusInvalidFunction;
using VirtualBus::kStatusInvalidParameter;

// A class no driver variant publishes.
constexpr GUID kClassUnknown = {
    0x6F2B1C3A, 0x8E4D, 0x4F7A, {0x9B, 0x21, 0x3C, 0x5D, 0x7E, 0x9F, 0x0A, 0xFF}};
// The name of the maker's old driver, which answers no identification queries.
constexpr const char* kOldDriverName = "MORVIUSB 2.4";

// The string descriptors; index 0 is the language list.
enum EStringIndex : uint8_t {
    // Also serves as "no string" where an index is reported, as SerialIndex does.
    kLanguages = 0,
    kManufacturer = 1,
    kProduct = 2,
    kDeviceString = 3,
    kInterfaceString = 4,
};
constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint16_t kInterfaceNumber = 0;

// Standard requests and descriptor types.
constexpr uint8_t kDeviceToHostStandard = 0x80;
// In both vendor types the top bit means data towards the host and 0x40 a vendor request; the low
// bits name the recipient, 0 for the device and 1 for an interface.
constexpr uint8_t kVendorToDevice = 0xC0;
constexpr uint8_t kVendorToInterface = 0xC1;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kStringDescriptorType = 3;
constexpr uint32_t kSetupSize = 8;
constexpr uint32_t kDeviceDescriptorSize = 18;

// The vendor requests.
enum EVendorRequest : uint8_t {
    // These numbers arrive in the set-up's request byte. 7 has no entry, so asking for it ends in
    // a stall.
    kHardwareRevision = 0,
    kKeyCount = 1,
    kImageKind = 2,
    kBuildKind = 3,
    kVersion = 4,
    kBuild = 5,
    kDescription = 6,
    kMaxMessage = 8,
    kProgramKind = 9,
};
constexpr uint16_t kHardwareRevisionValue = 3;
constexpr uint16_t kKeyCountValue = 61;
constexpr uint16_t kReleaseBuild = 0;
constexpr const char* kDescriptionText = "Vela Sonet 2, 61 keys, virtual";

SControlAnswer Status(uint32_t status) {
    SControlAnswer answer;
    answer.status = status;
    return answer;
}

// Limits the size before copying, so that a long source does not run past the fixed output array.
SControlAnswer Bytes(const uint8_t* bytes, uint32_t size) {
    SControlAnswer answer;
    answer.size = std::min(size, SControlAnswer::kMaxOutput);
    std::copy(bytes, bytes + answer.size, answer.output.begin());
    return answer;
}

// A little-endian value of size bytes (at most 4).
SControlAnswer Value(uint32_t value, uint32_t size) {
    // Example: 49152 is 0xC000 and goes out in 4 bytes as 00 C0 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return Bytes(bytes, size);
}

// The bytes 09 04 give 0x0409.
uint16_t U16At(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Lowers only the size; bytes beyond it stay in output, so readers must go by size. An error
// status made by Status has size 0 and passes through unchanged.
SControlAnswer CutTo(SControlAnswer answer, uint32_t capacity) {
    answer.size = std::min(answer.size, capacity);
    return answer;
}

} // namespace

CDeviceIdentity::CDeviceIdentity(EProduct product, const SIdentificationFaults& faults,
                                 std::string serial)
    : m_product(product), m_faults(faults), m_serial(std::move(serial)) {}

const GUID& CDeviceIdentity::InterfaceClass() const {
    switch (m_product) {
    case EProduct::VelaLumen:
        return VirtualBus::kClassLumen;
    case EProduct::UnknownClass:
        return kClassUnknown;
    default:
        return VirtualBus::kClassGeneric;
    }
}

// The unknown-class product keeps the Sonet's id, name and interrupt pipe, so only its interface
// class sets it apart.
uint16_t CDeviceIdentity::ProductId() const {
    return m_product == EProduct::VelaLumen ? VirtualBus::kProductLumen
                                            : static_cast<uint16_t>(kVelaSonetProductId);
}

bool CDeviceIdentity::HasInterruptPipe() const {
    return m_product != EProduct::VelaLumen;
}

const char* CDeviceIdentity::ProductName() const {
    return m_product == EProduct::VelaLumen ? "Vela Lumen" : kModelName;
}

// The running program is passed in on each call because a reboot can change it, while this object
// stays the same.
SControlAnswer CDeviceIdentity::Answer(uint32_t code, const uint8_t* input, uint32_t inputSize,
                                       uint32_t outCapacity, const SRunningProgram& running) const {
    switch (code) {
    case kIoctlGetDriverName:
        return CutTo(DriverName(), outCapacity);
    case kIoctlGetManufacturerIndex:
        return CutTo(Value(kManufacturer, 1), outCapacity);
    case kIoctlGetProductIndex:
        return CutTo(Value(kProduct, 1), outCapacity);
    case kIoctlGetDeviceStringIndex:
        return CutTo(Value(SerialIndex(), 1), outCapacity);
    case kIoctlGetInterfaceStringIndex:
        return CutTo(Value(kInterfaceString, 1), outCapacity);
    case kIoctlGetInterfaceNumber:
        return CutTo(Value(kInterfaceNumber, 2), outCapacity);
    case kIoctlControlTransfer:
        // The size must be exactly 8 before the set-up bytes are read; the other codes do not
        // touch input.
        if (inputSize != kSetupSize) {
            return Status(kStatusInvalidParameter);
        }
        // The 16-bit fields are little-endian. 80 06 00 01 00 00 12 00 reads as request type 0x80,
        // request 6, value 0x0100, index 0 and length 18, which asks for the whole device
        // descriptor.
        return CutTo(ControlTransfer(SSetup{input[0], input[1], U16At(input + 2), U16At(input + 4),
                                            U16At(input + 6)},
                                     running),
                     outCapacity);
    default:
        return Status(kStatusInvalidFunction);
    }
}

// The failing call takes precedence when both driver-name faults are set. The name goes out
// without its terminating null, unlike the description in VendorRequest.
SControlAnswer CDeviceIdentity::DriverName() const {
    if (m_faults.failingDriverName) {
        return Status(kStatusGenFailure);
    }
    const char* name = m_faults.oldDriverName ? kOldDriverName : VirtualBus::kDriverName;
    return Bytes(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(strlen(name)));
}

// The data stage of an IN request is never longer than the host asked for.
SControlAnswer CDeviceIdentity::ControlTransfer(const SSetup& setup,
                                                const SRunningProgram& running) const {
    // Every type but 0x80 goes to VendorRequest, where Addressed turns away those that are neither
    // of the two vendor types.
    SControlAnswer answer = setup.requestType == kDeviceToHostStandard
                                ? Descriptor(setup)
                                : VendorRequest(setup, running);
    return CutTo(answer, setup.length);
}

SControlAnswer CDeviceIdentity::Descriptor(const SSetup& setup) const {
    // The high byte of value is the descriptor type and the low byte its index: 0x0302 asks for
    // string 2, the product name.
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.value);
    if (setup.request != kGetDescriptor) {
        return Status(kStatusGenFailure);
    }
    if (type == kDeviceDescriptorType && index == 0) {
        return DeviceDescriptor();
    }
    // The language list is answered whatever language is named, since a host reads it to learn
    // which to ask for; the other strings are given only for US English.
    if (type == kStringDescriptorType && (index == kLanguages || setup.index == kEnglishUs)) {
        return StringDescriptor(index);
    }
    return Status(kStatusGenFailure);
}

SControlAnswer CDeviceIdentity::DeviceDescriptor() const {
    const uint16_t product = ProductId();
    // The USB standard fixes this layout, with 16-bit fields low byte first: 0x00, 0x02 is USB
    // 2.00 and 0x00, 0x01 is device release 1.00. The 64 is the packet size of the default pipe,
    // and the final 1 the number of configurations.
    const uint8_t descriptor[kDeviceDescriptorSize] = {
        kDeviceDescriptorSize,
        kDeviceDescriptorType,
        0x00,
        0x02,
        0x00,
        0x00,
        0x00,
        64,
        static_cast<uint8_t>(VirtualBus::kVendorId),
        static_cast<uint8_t>(VirtualBus::kVendorId >> 8),
        static_cast<uint8_t>(product),
        static_cast<uint8_t>(product >> 8),
        0x00,
        0x01,
        kManufacturer,
        kProduct,
        SerialIndex(),
        1};
    return Bytes(descriptor, kDeviceDescriptorSize);
}

// A device without a serial names no string for it.
uint8_t CDeviceIdentity::SerialIndex() const {
    // The device descriptor and the driver's string-index call both report this value, so the two
    // agree.
    return m_serial.empty() ? kLanguages : kDeviceString;
}

// Null means there is no such string, which StringDescriptor turns into a failure. The serial's
// pointer leads into m_serial and lives no longer than this object.
const char* CDeviceIdentity::StringAt(uint8_t index) const {
    switch (index) {
    case kManufacturer:
        return "Morvik";
    case kProduct:
        return ProductName();
    case kDeviceString:
        return m_serial.empty() ? nullptr : m_serial.c_str();
    case kInterfaceString:
        return "Control";
    default:
        return nullptr;
    }
}

// bLength, the descriptor type, then the text in UTF-16LE; the odd-length fault adds one byte.
SControlAnswer CDeviceIdentity::StringDescriptor(uint8_t index) const {
    SControlAnswer answer;
    if (index == kLanguages) {
        const uint8_t languages[] = {4, kStringDescriptorType, static_cast<uint8_t>(kEnglishUs),
                                     static_cast<uint8_t>(kEnglishUs >> 8)};
        return Bytes(languages, sizeof languages);
    }
    const char* text = StringAt(index);
    if (text == nullptr) {
        return Status(kStatusGenFailure);
    }
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    // "Vela Lumen" has 10 characters and gives 22 bytes, or 23 with the fault, and the length byte
    // says the same. A text may have at most 126 characters, as 2 + 2 * 126 = 254 still fits in
    // that byte; SetSerial enforces this for --serial.
    answer.size = 2 + 2 * length + (m_faults.oddStringLength && index == kProduct ? 1 : 0);
    answer.output[0] = static_cast<uint8_t>(answer.size);
    answer.output[1] = kStringDescriptorType;
    for (uint32_t i = 0; i < length; ++i) {
        // Writes just the low byte of each UTF-16 unit; the high one is already 0 because output
        // starts zeroed. This holds for ASCII text only.
        answer.output[2 + 2 * i] = static_cast<uint8_t>(text[i]);
    }
    return answer;
}

// Each accepted form has value and index 0, as the interface is number 0. interfaceOnly refuses a
// request sent to the device as a whole.
bool CDeviceIdentity::Addressed(const SSetup& setup, bool interfaceOnly) const {
    const bool toInterface =
        setup.requestType == kVendorToInterface && setup.index == kInterfaceNumber;
    const bool toDevice = setup.requestType == kVendorToDevice && setup.index == 0;
    return setup.value == 0 && (toInterface || (toDevice && !interfaceOnly));
}

SControlAnswer CDeviceIdentity::VendorRequest(const SSetup& setup,
                                              const SRunningProgram& running) const {
    // One row per fixed-size number. size is both the length the host must ask for and, without
    // the version fault, the number of bytes sent.
    struct SVendorValue {
        uint8_t request;
        bool interfaceOnly;
        uint32_t value;
        uint32_t size;
    };
    const SVendorValue values[] = {
        {kHardwareRevision, false, kHardwareRevisionValue, 2},
        {kKeyCount, false, kKeyCountValue, 2},
        {kImageKind, false, running.imageKind, 2},
        {kBuildKind, false, kReleaseBuild, 2},
        {kVersion, false, running.version, 2},
        {kBuild, false, running.build, 2},
        {kMaxMessage, false, running.maxMessageSize, 4},
        {kProgramKind, true, static_cast<uint32_t>(kProgramKindMain), 2},
    };
    // Handled apart from the table because its length is not checked: a host may ask for more or
    // less than the text, and ControlTransfer cuts the reply to fit. The extra byte is the
    // terminating null, which makes 31 bytes.
    if (setup.request == kDescription && Addressed(setup, true)) {
        return Bytes(reinterpret_cast<const uint8_t*>(kDescriptionText),
                     static_cast<uint32_t>(strlen(kDescriptionText)) + 1);
    }
    for (const SVendorValue& entry : values) {
        if (entry.request == setup.request && Addressed(setup, entry.interfaceOnly)) {
            // A request asked with another length than its value's size is stalled; the short
            // version fault answers the right question with too few bytes.
            if (setup.length != entry.size) {
                return Status(kStatusGenFailure);
            }
            // With the fault, a version of 0x0203 is answered with the single byte 03.
            const bool cut = entry.request == kVersion && m_faults.shortVersionValue;
            return Value(entry.value, cut ? 1 : entry.size);
        }
    }
    // Reached for an unknown request and for a known one with the wrong recipient, value or index.
    return Status(kStatusGenFailure);
}

} // namespace Instrument
