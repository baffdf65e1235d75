// The libusb backend, through the driver backend in use, against the virtual instrument emulated
// as a USB device: listing by class, identification, the exclusive claim, a user without access,
// unplugging during a transfer, hot-plug. The cases share the process's backend and test bed:
// each one ends only once the backend has heard of every plug and unplug it made.
#include "platform/DriverBackend.h"
#include "platform/bus/BusConfig.h"
#include "port/MsgBase.h"
#include "port/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "tests/libusb/EmulatedInstrument.h"
#include "tests/support/Frames.h"
#include "usb/Identification.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

using namespace LibusbTest;
using Platform::DriverBackend;
using Platform::IDriverDevice;
using Platform::SBulkTransfer;

// Limit for one wait, not a delay: a wait ends as soon as its condition holds, so only a failing
// case takes this long. The event waits below use the same span, as 30000 milliseconds.
constexpr auto kPatience = std::chrono::seconds(30);
// Names bus 1, port 1, where Plug() puts the instrument, so it stays valid after unplugging and
// plugging in again.
constexpr char kPath[] = "usb:1-1";

// Waits for what a backend thread reports.
class CReports : public Platform::IDeviceEvents, public Platform::IDeviceChangeListener {
public:
    // Both lists grow together under the lock, so one index describes one transfer. The order is
    // that of completion, not of starting: a write started after a read may well come first.
    void OnTransferDone(SBulkTransfer&, DWORD status, DWORD bytes) override {
        std::lock_guard<std::mutex> guard(lock);
        statuses.push_back(status);
        moved.push_back(bytes);
        reported.notify_all();
    }
    // Keeps how many transfers had been reported by now, which lets a test check the order: 1
    // after a single pending read means that the read's end was reported before the disconnection.
    void OnDisconnected() override {
        std::lock_guard<std::mutex> guard(lock);
        disconnectedAfter = statuses.size();
        reported.notify_all();
    }
    // A change says nothing of what changed, so tests compare the count with the number of plugs
    // and unplugs they made.
    void OnDevicesChanged() override {
        std::lock_guard<std::mutex> guard(lock);
        ++changes;
        reported.notify_all();
    }
    // Runs the condition with the lock held, once at the start and again after each report, and
    // returns false if it still fails after kPatience. The lock is not recursive, so the condition
    // may read the fields but must not call Await() itself.
    template <typename Done> bool Await(Done done) {
        std::unique_lock<std::mutex> guard(lock);
        return reported.wait_for(guard, kPatience, [&] { return done(*this); });
    }

    // Public for the conditions given to Await(). Test bodies also read them without the lock, but
    // only once Await() has seen the expected entries and no transfer is left to add another.
    std::vector<DWORD> statuses;
    std::vector<DWORD> moved;
    // SIZE_MAX stands for "not disconnected yet"; 0 could not, as it would mean a disconnection
    // before any transfer ended.
    std::size_t disconnectedAfter = SIZE_MAX;
    int changes = 0;

private:
    std::mutex lock;
    std::condition_variable reported;
};

// Keeps the device errors identification reports.
class CFactory : public Holm::USB::IFactoryCallback {
public:
    void OnDeviceArrived(int) override {}
    void OnDeviceRemoved(int) override {}
    // Stores the result so that a test can look at it after the query has returned.
    void OnDeviceError(int, const Holm::USB::SUSBResult& result) override {
        deviceErrors.push_back(result);
    }
    void OnError(const Holm::USB::SUSBResult&) override {}

    std::vector<Holm::USB::SUSBResult> deviceErrors;
};

std::vector<std::string> List(const GUID& interfaceClass) {
    std::vector<std::string> paths;
    EXPECT_EQ(DriverBackend().List(interfaceClass, paths), ERROR_SUCCESS);
    return paths;
}

// The buffer starts zeroed, so a code without a message gives an empty string. Inserts are ignored
// because no arguments are passed for them.
std::string ErrorText(DWORD error) {
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof(text), nullptr);
    return text;
}

// The instrument plugged in on a test bed; the virtual bus is an empty private directory.
class LibusbBackend : public ::testing::Test {
protected:
    // The order matters: the listener is set before the instrument is plugged in, or the first
    // change could be missed, and the wait lets each case start with an instrument the backend
    // already knows. mkdtemp writes the final name into the array, which is why it is a writable
    // copy.
    void SetUp() override {
        char bus[] = "/tmp/vela-libusb-XXXXXX";
        ASSERT_NE(mkdtemp(bus), nullptr);
        busDirectory = bus;
        setenv("VELA_USB_BUS", bus, 1);
        DriverBackend().SetChangeListener(&reports);
        instrument.Plug();
        ASSERT_TRUE(reports.Await([](const CReports& r) { return r.changes >= 1; }));
    }
    // Waits for equality, so that no late change reaches the next case's listener. In the hot-plug
    // case, for example, plug, unplug, plug and the unplug made here give 4 on both sides. The
    // listener is cleared only after that, and before the fixture that holds it is destroyed.
    void TearDown() override {
        if (instrument.Plugged()) {
            instrument.Unplug();
        }
        EXPECT_TRUE(
            reports.Await([this](const CReports& r) { return r.changes == instrument.Changes(); }));
        DriverBackend().SetChangeListener(nullptr);
        rmdir(busDirectory.c_str());
    }
    // Test bodies keep the device in a local variable, so it is closed before TearDown() unplugs
    // the instrument.
    DWORD Open(std::unique_ptr<IDriverDevice>& device, Platform::IDeviceEvents& events) {
        return DriverBackend().Open(kPath, true, events, device);
    }

    // A member, so it is constructed before SetUp() first calls the backend: the test bed has to
    // exist before libusb starts.
    CEmulatedInstrument instrument;
    CReports reports;
    std::string busDirectory;
};

TEST_F(LibusbBackend, ListsTheInstrumentUnderTheGenericClassAndIdentifiesIt) {
    EXPECT_EQ(List(VirtualBus::kClassGeneric), std::vector<std::string>{kPath});
    for (const GUID* other :
         {&VirtualBus::kClassGenericTrace, &VirtualBus::kClassLattice, &VirtualBus::kClassLumen}) {
        EXPECT_TRUE(List(*other).empty());
    }
    CFactory factory;
    CUSBDeviceInfo info(0);
    ASSERT_EQ(QueryDeviceCapabilities(kPath, VirtualBus::kClassGeneric, &info, &factory),
              Holm::USB::IDENTIFIED);
    EXPECT_FALSE(info.GetNoDeviceQueries());
    EXPECT_EQ(info.GetVendorId(), VirtualBus::kVendorId);
    EXPECT_EQ(info.GetProductId(), 34);
    EXPECT_EQ(info.GetProgramKind(), 0);
    EXPECT_EQ(info.GetProductName(), "Vela Sonet 2");
    EXPECT_EQ(info.GetManufacturer(), "Morvik");
    EXPECT_EQ(info.GetInterfaceName(), "Control");
    // The version is a plain integer: 118 is what the window shows as v1.18.
    EXPECT_EQ(info.GetVersion(), 118);
    EXPECT_EQ(info.GetBuild(), 214);
    EXPECT_EQ(info.GetMaxMessageSize(), 49152u);
    EXPECT_TRUE(info.GetHasInterruptPipe());
}

TEST_F(LibusbBackend, AnInstrumentClaimedByAnotherHandleIsInUse) {
    std::unique_ptr<IDriverDevice> holder;
    ASSERT_EQ(Open(holder, reports), ERROR_SUCCESS);
    std::unique_ptr<IDriverDevice> second;
    EXPECT_EQ(Open(second, reports), ERROR_ACCESS_DENIED);
    CFactory factory;
    CUSBDeviceInfo info(0);
    // Identification meets the same claim, and has to tell a busy instrument from one that could
    // not be identified.
    EXPECT_EQ(QueryDeviceCapabilities(kPath, VirtualBus::kClassGeneric, &info, &factory),
              Holm::USB::IDENTIFY_IN_USE);
    // The next open follows without any wait, so the claim must be gone by the time the device's
    // destructor returns.
    holder.reset();
    EXPECT_EQ(Open(second, reports), ERROR_SUCCESS);
}

TEST_F(LibusbBackend, AUserWithoutAccessIsToldToInstallTheRule) {
    instrument.DenyAccess();
    // Root opens any file: this thread's file accesses become those of an ordinary user.
    const int previous = setfsuid(65534);
    std::unique_ptr<IDriverDevice> device;
    const DWORD opened = Open(device, reports);
    // The switch is kept as short as possible: the checks and the message lookup run under the
    // former identity again. On Linux, leaving user 0 this way also drops the capabilities that
    // override file modes, and going back restores them.
    setfsuid(previous);
    // A code of its own, apart from the ERROR_ACCESS_DENIED that a claimed instrument gives,
    // because the user has to do something different about it.
    EXPECT_EQ(opened, ERROR_VELA_USB_NOT_PERMITTED);
    EXPECT_NE(ErrorText(opened).find("udev rule"), std::string::npos);

    // Identification says so through the device error, never as a device in use.
    CFactory factory;
    CUSBDeviceInfo info(3);
    setfsuid(65534);
    const auto identified =
        QueryDeviceCapabilities(kPath, VirtualBus::kClassGeneric, &info, &factory);
    setfsuid(previous);
    EXPECT_EQ(identified, Holm::USB::NOT_IDENTIFIED);
    ASSERT_EQ(factory.deviceErrors.size(), 1u);
    EXPECT_EQ(factory.deviceErrors[0].code, Holm::USB::USB_OPEN_FAILED);
    const wxString text = Holm::USB::GetResultText(factory.deviceErrors[0]);
    EXPECT_TRUE(text.StartsWith("Unable to open device: ")) << text;
    EXPECT_TRUE(text.Contains("udev rule")) << text;
}

// The first byte of the instrument's interrupt packets: it started; it replied.
constexpr std::uint8_t kStartedPacket = 1;
constexpr std::uint8_t kRepliedPacket = 2;

// Takes one packet per call. The tests' events reset themselves when a wait succeeds, so each call
// uses up one signal. If the read fails, the zeroed buffer makes the result 0, which is neither
// packet kind.
std::uint8_t NextInterruptKind(IDriverDevice& device, HANDLE event) {
    EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    std::uint8_t packet[VirtualBus::kMaxInterruptPacket] = {};
    DWORD returned = 0;
    EXPECT_EQ(
        device.Ioctl(VirtualBus::kIoctlReadInterrupt, nullptr, 0, packet, sizeof(packet), returned),
        ERROR_SUCCESS);
    EXPECT_GT(returned, 0u);
    return packet[0];
}

// Interrupt transfers that end without data: after an empty packet or an overflow the pipe goes
// on and the next packet comes; a stall is the pipe's failure, which the next read of interrupt
// data reports (the event is set for it).
TEST_F(LibusbBackend, InterruptDeliveryGoesOnOrReportsItsFailure) {
    // The statuses are negative errno values, as usbfs reports them for a finished transfer.
    const struct {
        const char* name;
        int status;
        bool goesOn;
    } cases[] = {
        {"empty packet", 0, true},
        {"overflow", -EOVERFLOW, true},
        {"stall", -EPIPE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the device is opened, so that the failure is already waiting for the first
        // interrupt transfer, whenever the backend submits it.
        instrument.FailInterrupts({c.status});
        std::unique_ptr<IDriverDevice> device;
        ASSERT_EQ(Open(device, reports), ERROR_SUCCESS);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        DWORD returned = 0;
        ASSERT_EQ(device->Ioctl(VirtualBus::kIoctlRegisterEvent, &event, sizeof(event), nullptr, 0,
                                returned),
                  ERROR_SUCCESS);
        if (c.goesOn) {
            // A reply queues a packet of its own, whatever the packets before it.
            std::vector<std::uint8_t> reply(49152);
            SBulkTransfer read{false, reply.data(), static_cast<DWORD>(reply.size())};
            ASSERT_EQ(device->Start(read), ERROR_IO_PENDING);
            VelaTest::Bytes request = VelaTest::MakeFrame(
                Tarn::Port::kProtocolControl, 0, Tarn::Protocol::Ctrl::CQryVersion::kId, {});
            SBulkTransfer write{true, request.data(), static_cast<DWORD>(request.size())};
            ASSERT_EQ(device->Start(write), ERROR_IO_PENDING);
            std::uint8_t kind = NextInterruptKind(*device, event);
            // The packet announcing the start may still be ahead of the reply's; it is read past,
            // and the next one must be the reply's.
            if (kind == kStartedPacket) {
                kind = NextInterruptKind(*device, event);
            }
            EXPECT_EQ(kind, kRepliedPacket);
        } else {
            EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
            std::uint8_t packet[VirtualBus::kMaxInterruptPacket] = {};
            EXPECT_EQ(device->Ioctl(VirtualBus::kIoctlReadInterrupt, nullptr, 0, packet,
                                    sizeof(packet), returned),
                      ERROR_GEN_FAILURE);
        }
        device.reset();
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST_F(LibusbBackend, FramesAndInterruptDataGoBothWaysAndAReadCanBeCancelled) {
    std::unique_ptr<IDriverDevice> device;
    ASSERT_EQ(Open(device, reports), ERROR_SUCCESS);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD returned = 0;
    ASSERT_EQ(
        device->Ioctl(VirtualBus::kIoctlRegisterEvent, &event, sizeof(event), nullptr, 0, returned),
        ERROR_SUCCESS);
    EXPECT_EQ(NextInterruptKind(*device, event), kStartedPacket);

    std::vector<std::uint8_t> reply(49152);
    SBulkTransfer read{false, reply.data(), static_cast<DWORD>(reply.size())};
    ASSERT_EQ(device->Start(read), ERROR_IO_PENDING);
    VelaTest::Bytes request = VelaTest::MakeFrame(Tarn::Port::kProtocolControl, 0,
                                                  Tarn::Protocol::Ctrl::CQryVersion::kId, {});
    SBulkTransfer write{true, request.data(), static_cast<DWORD>(request.size())};
    ASSERT_EQ(device->Start(write), ERROR_IO_PENDING);
    // The read and the write may finish in either order, so the test waits for both before it
    // looks at either.
    ASSERT_TRUE(reports.Await([](const CReports& r) { return r.statuses.size() == 2; }));
    EXPECT_EQ(reports.statuses, (std::vector<DWORD>{ERROR_SUCCESS, ERROR_SUCCESS}));
    // The entry that moved as many bytes as the request is taken for the write, and the other is
    // the reply. Were both the same size, either entry would give the right number.
    const DWORD replied = reports.moved[0] == request.size() ? reports.moved[1] : reports.moved[0];
    ASSERT_GT(replied, Tarn::Port::kFrameHeaderSize);
    EXPECT_EQ(reply[7], Tarn::Port::kProtocolControl);
    EXPECT_EQ(NextInterruptKind(*device, event), kRepliedPacket);

    // No request is outstanding, so nothing answers this read and the cancellation is what ends
    // it. Its end is still reported like any other, as the third status, and is awaited while the
    // buffer exists.
    ASSERT_EQ(device->Start(read), ERROR_IO_PENDING);
    device->Cancel(read);
    ASSERT_TRUE(reports.Await([](const CReports& r) { return r.statuses.size() == 3; }));
    EXPECT_EQ(reports.statuses[2], ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(CloseHandle(event));
}

// Replies the instrument has ready together come back one whole frame per read: the short packet
// that ends a frame ends the host's transfer.
TEST_F(LibusbBackend, RepliesReadyTogetherComeBackOneFramePerRead) {
    std::unique_ptr<IDriverDevice> device;
    ASSERT_EQ(Open(device, reports), ERROR_SUCCESS);
    VelaTest::Bytes request = VelaTest::MakeFrame(Tarn::Port::kProtocolControl, 0,
                                                  Tarn::Protocol::Ctrl::CQryVersion::kId, {});
    SBulkTransfer write{true, request.data(), static_cast<DWORD>(request.size())};
    // No read is pending, so both replies pile up in the instrument. Waiting for each write to end
    // also frees the transfer object for the next one.
    for (std::size_t sent = 1; sent <= 2; ++sent) {
        ASSERT_EQ(device->Start(write), ERROR_IO_PENDING);
        ASSERT_TRUE(reports.Await([sent](const CReports& r) { return r.statuses.size() == sent; }));
    }
    std::vector<std::uint8_t> reply(Tarn::Port::kMaxFrameSize);
    SBulkTransfer read{false, reply.data(), static_cast<DWORD>(reply.size())};
    // The two writes left entries 0 and 1, so the reads add entries 2 and 3: when done is 3, the
    // read's result is at index 2.
    for (std::size_t done = 3; done <= 4; ++done) {
        ASSERT_EQ(device->Start(read), ERROR_IO_PENDING);
        ASSERT_TRUE(reports.Await([done](const CReports& r) { return r.statuses.size() == done; }));
        EXPECT_EQ(reports.statuses[done - 1], ERROR_SUCCESS);
        ASSERT_GE(reports.moved[done - 1], Tarn::Port::kMinFrameSize);
        // The frame's first four bytes hold its whole length, highest byte first: 00 00 01 10
        // gives 272. The cast keeps a first byte of 0x80 or more from being shifted into an int's
        // sign bit. Had two frames run together in one read, the bytes moved would exceed this
        // length.
        const DWORD announced =
            static_cast<DWORD>(reply[0]) << 24 | reply[1] << 16 | reply[2] << 8 | reply[3];
        EXPECT_EQ(reports.moved[done - 1], announced);
        EXPECT_EQ(reply[7], Tarn::Port::kProtocolControl);
    }
}

TEST_F(LibusbBackend, UnplugDuringATransferEndsItAndEverythingAfter) {
    std::unique_ptr<IDriverDevice> device;
    ASSERT_EQ(Open(device, reports), ERROR_SUCCESS);
    std::uint8_t buffer[64];
    SBulkTransfer read{false, buffer, sizeof(buffer)};
    // Nothing was requested, so the read is still pending when the instrument goes away.
    ASSERT_EQ(device->Start(read), ERROR_IO_PENDING);
    instrument.Unplug();
    ASSERT_TRUE(reports.Await([](const CReports& r) { return r.disconnectedAfter != SIZE_MAX; }));
    EXPECT_EQ(reports.statuses, std::vector<DWORD>{ERROR_DEVICE_NOT_CONNECTED});
    // The one read was reported before the disconnection, so a listener can treat the
    // disconnection as the last word on its transfers.
    EXPECT_EQ(reports.disconnectedAfter, 1u);
    SBulkTransfer write{true, buffer, 1};
    // Later calls fail at once through their return value.
    EXPECT_EQ(device->Start(write), ERROR_DEVICE_NOT_CONNECTED);
    DWORD returned = 0;
    EXPECT_EQ(device->Ioctl(VirtualBus::kIoctlGetInterfaceNumber, nullptr, 0, buffer, 2, returned),
              ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(LibusbBackend, HotPlugReportsArrivalAndRemovalUnderTheSamePath) {
    EXPECT_EQ(List(VirtualBus::kClassGeneric), std::vector<std::string>{kPath});
    instrument.Unplug();
    // SetUp() accounts for the first change, so the removal is the second and the new arrival the
    // third. Each listing waits for its change, or it could still show the state before it.
    ASSERT_TRUE(reports.Await([](const CReports& r) { return r.changes >= 2; }));
    EXPECT_TRUE(List(VirtualBus::kClassGeneric).empty());
    instrument.Plug();
    ASSERT_TRUE(reports.Await([](const CReports& r) { return r.changes >= 3; }));
    EXPECT_EQ(List(VirtualBus::kClassGeneric), std::vector<std::string>{kPath});
}

} // namespace
