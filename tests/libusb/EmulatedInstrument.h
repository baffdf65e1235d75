// The virtual instrument as a USB device that the real libusb finds and opens: a umockdev test
// bed with one device node whose usbfs requests are served from the instrument model, with its
// identification, its bulk pipes and its interrupt pipe, as the virtual bus serves them.
#pragma once

#include "instrument/bus/DeviceIdentity.h"
#include "instrument/bus/UsbFunction.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace LibusbTest {

// The device's bulk and interrupt endpoints.
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kInterruptIn = 0x83;

// Made before anything starts libusb: the test bed redirects the process's device files.
// Thread: the test's; requests are served on umockdev's own thread, under one lock.
class CEmulatedInstrument {
public:
    CEmulatedInstrument();
    ~CEmulatedInstrument();
    CEmulatedInstrument(const CEmulatedInstrument&) = delete;
    CEmulatedInstrument& operator=(const CEmulatedInstrument&) = delete;

    // Plugs the instrument in on bus 1, port 1 (the "add" event follows).
    void Plug();
    // Unplugs it: pending transfers fail as usbfs fails them, then the "remove" event.
    void Unplug();
    // Makes the device node one that only its owner (root) may open.
    void DenyAccess();
    // Whether a reboot the instrument was asked for waits to be carried out.
    bool RebootDue();
    // Carries the reboot out: unplugs, restarts the model, plugs in again.
    void Reboot();

    // Called on umockdev's thread.
    bool OnIoctl(UMockdevIoctlClient* client);

private:
    struct SUrb {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* urb;
        UMockdevIoctlData* buffer;
    };

    int Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    int Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    int Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    int Claim(UMockdevIoctlClient* client);
    void Control(SUrb& urb);
    void BulkOut(SUrb& urb);
    void ServePending();
    void Finish(SUrb& urb, int status, int length);
    static void Release(SUrb& urb);

    std::recursive_mutex lock;
    UMockdevTestbed* testbed;
    UMockdevIoctlBase* handler;
    Instrument::CEventLog log{false};
    Instrument::CDeviceIdentity identity;
    Instrument::CUsbFunction function;
    std::list<SUrb> pendingBulk;
    std::list<SUrb> pendingInterrupt;
    std::list<SUrb> done;
    UMockdevIoctlClient* claimant = nullptr;
    bool plugged = false;
    bool rebootDue = false;
};

} // namespace LibusbTest
