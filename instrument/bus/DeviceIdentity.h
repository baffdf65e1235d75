// What the instrument tells the driver about itself: the driver's identification I/O controls and
// the control transfers of its default pipe.
#pragma once

#include "platform/bus/Guid.h"

#include <array>
#include <cstdint>
#include <string>

namespace Instrument {

// The device that attaches: the Vela Sonet 2, or another product the host must tell apart.
enum class EProduct {
    VelaSonet2,   // the generic class, product id 34, an interrupt pipe
    VelaLumen,    // its own class and product id, no interrupt pipe
    UnknownClass, // a Vela Sonet 2 under an interface class no driver variant has
};

// Faults in what identification reads; none by default.
struct SIdentificationFaults {
    bool oddStringLength = false;   // the product string descriptor has an odd length
    bool shortVersionValue = false; // the version request answers 1 byte instead of 2
    bool oldDriverName = false;     // the driver calls itself "MORVIUSB ..."
    bool failingDriverName = false; // the driver-name call fails
};

// What the running program reports through the vendor requests.
struct SRunningProgram {
    uint16_t imageKind; // 0 operating system, 4 update program
    uint16_t version;
    uint16_t build;
    uint32_t maxMessageSize;
};

// The answer to an I/O control: a Windows error number and the output, already cut to the
// caller's capacity.
struct SControlAnswer {
    static constexpr uint32_t kMaxOutput = 256;

    uint32_t status = 0;
    std::array<uint8_t, kMaxOutput> output{};
    uint32_t size = 0;
};

// Answers every I/O control of the driver except the three of the interrupt pipe, which belong
// to a connection. Thread: any; the object is immutable. Errors: reported as statuses, never
// raised: 1 for an unknown code, 87 for a control transfer without its 8-byte set-up, 31 for a
// request the device does not answer (stalled).
class CDeviceIdentity {
public:
    // The longest serial a string descriptor carries: its length byte counts two bytes of head
    // and two per character.
    static constexpr size_t kMaxSerialLength = 126;

    // serial: the device string, the same in both programs; empty for a device without one,
    // which names string index 0 for it.
    CDeviceIdentity(EProduct product, const SIdentificationFaults& faults, std::string serial);

    const GUID& InterfaceClass() const;
    uint16_t ProductId() const;
    bool HasInterruptPipe() const;
    const char* ProductName() const;
    const std::string& Serial() const { return m_serial; }

    SControlAnswer Answer(uint32_t code, const uint8_t* input, uint32_t inputSize,
                          uint32_t outCapacity, const SRunningProgram& running) const;

private:
    struct SSetup {
        uint8_t requestType;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        uint16_t length;
    };

    SControlAnswer DriverName() const;
    SControlAnswer ControlTransfer(const SSetup& setup, const SRunningProgram& running) const;
    SControlAnswer Descriptor(const SSetup& setup) const;
    SControlAnswer StringDescriptor(uint8_t index) const;
    SControlAnswer DeviceDescriptor() const;
    SControlAnswer VendorRequest(const SSetup& setup, const SRunningProgram& running) const;
    bool Addressed(const SSetup& setup, bool interfaceOnly) const;
    const char* StringAt(uint8_t index) const;

    uint8_t SerialIndex() const;

    EProduct m_product;
    SIdentificationFaults m_faults;
    std::string m_serial;
};

} // namespace Instrument
