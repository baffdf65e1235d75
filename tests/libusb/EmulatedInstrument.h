// The virtual instrument as a USB device that the real libusb finds and opens: a device node on
// the process's umockdev test bed whose usbfs requests are served from the instrument model, with
// its identification, its bulk pipes and its interrupt pipe, as the virtual bus serves them, and
// its reboots, which it carries out itself as the instrument does.
#pragma once

#include "instrument/bus/DeviceIdentity.h"
#include "instrument/bus/UsbFunction.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace LibusbTest {

// The device's bulk and interrupt endpoints.
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kInterruptIn = 0x83;

// The first one is made before anything starts libusb: the test bed it sets up redirects the
// process's device files, and stays for the process (libusb goes on watching the test bed it
// started with). One at a time. Thread: the test's; requests are served on umockdev's own thread
// and reboots on the instrument's own, under one lock.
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
    // The next interrupt transfers end with these usbfs statuses and no data, one each, before any
    // packet comes (0: an empty packet).
    void FailInterrupts(const std::vector<int>& statuses);
    bool Plugged();
    // The program the instrument runs now.
    Instrument::SRunningProgram Running();
    // How many times it was plugged in or unplugged, reboots included: each is one change for
    // the host to hear of.
    int Changes();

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
    void ServeBulkIn();
    bool SendFrom(const std::vector<std::uint8_t>& frame, SUrb& urb);
    void EndTransfer(const SUrb& last);
    bool ContinuesEndedTransfer(const SUrb& urb);
    static bool LastOfTransfer(const SUrb& urb);
    void Finish(SUrb& urb, int status, int length);
    static void Release(SUrb& urb);
    // The instrument's own thread: carries out each reboot the model asks for.
    void Reboots();

    std::recursive_mutex lock;
    std::condition_variable_any rebootAsked;
    unsigned long signal = 0;
    Instrument::CEventLog log{false};
    Instrument::CDeviceIdentity identity;
    Instrument::CUsbFunction function;
    std::list<SUrb> pendingBulk;
    std::list<SUrb> pendingInterrupt;
    std::list<int> interruptFailures;
    std::list<SUrb> done;
    std::set<UMockdevIoctlClient*> endedTransfers; // whose bulk IN transfer ended short
    std::vector<std::uint8_t> gathered;            // of the frame the host is sending
    std::size_t frameSent = 0;                     // of the frame the host is reading
    UMockdevIoctlClient* claimant = nullptr;
    bool plugged = false;
    int changes = 0;
    bool rebootDue = false;
    bool closing = false;
    std::thread rebooter;
};

} // namespace LibusbTest
