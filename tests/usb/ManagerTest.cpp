// The device manager over vela-instrument devices: rescans, slots, removal, power and shutdown.
#include "tests/usb/UsbFixture.h"

#include "port/ProtocolBase.h"
#include "tests/support/Frames.h"
#include "tests/support/ScopedVariable.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <wx/app.h>

namespace VelaTest {
namespace {

using Holm::USB::CStreamDuplex;
using Holm::USB::CUSBMan;
using Holm::USB::EVT_USB_STREAM_OPENED;
using Holm::USB::EVT_USB_STREAM_READ;
using Holm::USB::EVT_USB_STREAM_REMOVED;
using Holm::USB::XUSBException;

using ManagerTest = CUsbTest;

// A burst of device changes gives one rescan, after the last of them.
TEST_F(ManagerTest, BurstOfDeviceChangesGivesOneRescan) {
    Rescan();
    const int before = manager->rescans;
    for (int i = 0; i < 3; ++i) {
        PostMessageA(manager->GetWindow(), WM_DEVICECHANGE, 0, 0);
        wxAppConsole::GetInstance()->ProcessPendingEvents();
    }
    ASSERT_TRUE(RunUntil([&] { return manager->rescans > before; }));
    EXPECT_EQ(manager->rescans, before + 1);
    EXPECT_FALSE(manager->IsRunning());
}

// Plugging in fills the first free slot; unplugging frees it and reports the removal.
TEST_F(ManagerTest, ArrivalsTakeTheFirstFreeSlotAndRemovalsFreeIt) {
    EXPECT_EQ(Attach("one"), 0);
    EXPECT_EQ(Attach("two"), 1);
    EXPECT_EQ(manager->GetKnownDeviceCount(), 2);
    devices[0]->Unplug();
    ASSERT_TRUE(RunUntil([&] { return owner.CountOf("removed 0") == 1; }));
    EXPECT_FALSE(manager->HasDevicePath(0));
    EXPECT_EQ(manager->GetDeviceInfo(0), nullptr);
    EXPECT_EQ(manager->GetKnownDeviceCount(), 1);
    EXPECT_EQ(Attach("three"), 0);
}

// With every slot taken a device gets none and is not reported; once a slot frees up it arrives
// there.
TEST_F(ManagerTest, DeviceBeyondTheSlotsArrivesWhenASlotFreesUp) {
    manager.reset();
    manager.reset(new CCountingManager(&owner, 2));
    Attach("one");
    Attach("two");
    devices.push_back(std::make_unique<CDeviceProcess>(bus, "three"));
    Rescan();
    EXPECT_EQ(owner.Calls(), std::vector<std::string>({"arrived 0", "arrived 1"}));
    devices[0]->Unplug();
    ASSERT_TRUE(RunUntil([&] { return owner.CountOf("arrived 0") == 2; }));
    EXPECT_EQ(owner.Calls(),
              std::vector<std::string>({"arrived 0", "arrived 1", "removed 0", "arrived 0"}));
}

// A device under a class the driver has none of is never listed.
TEST_F(ManagerTest, DeviceOfAnUnknownClassIsNeverListed) {
    devices.push_back(std::make_unique<CDeviceProcess>(
        bus, "stranger", std::vector<std::string>{"--product", "unknown-class"}));
    Rescan();
    EXPECT_TRUE(owner.Calls().empty());
    EXPECT_EQ(manager->GetKnownDeviceCount(), 0);
}

// A device held by another application at plug-in keeps its slot until it goes.
TEST_F(ManagerTest, BusyDeviceIsReportedInUseAndRemovedWhenItGoes) {
    const int slot = Attach("busy", {"--busy-ms", "60000"});
    EXPECT_EQ(owner.Calls(), std::vector<std::string>({"device error 0 code 2"}));
    EXPECT_TRUE(manager->HasDevicePath(slot));
    devices.back()->Unplug();
    ASSERT_TRUE(RunUntil([&] { return owner.CountOf("removed 0") == 1; }));
}

// A device held at plug-in is identified again on request: still held, it keeps its in-use mark
// and is reported no more; once let go, it is identified and reported as arrived.
TEST_F(ManagerTest, AHeldDeviceIsIdentifiedAgainOnceFree) {
    const int slot = Attach("busy", {"--busy-ms", "600000", "--events"});
    ASSERT_TRUE(manager->GetDeviceInfo(slot)->GetInUse());
    // Under the generic class it may be any product; under the Vela Lumen's, only that one.
    EXPECT_TRUE(manager->MayMatch(slot, CDeviceFilter(34, 0)));
    const int lumen = Attach("lumen", {"--product", "lumen", "--busy-ms", "600000"});
    EXPECT_FALSE(manager->MayMatch(lumen, CDeviceFilter(34, 0)));
    EXPECT_TRUE(manager->MayMatch(lumen, CDeviceFilter(0x25, 0)));

    EXPECT_EQ(manager->Reidentify(slot), Holm::USB::IDENTIFY_IN_USE);
    EXPECT_TRUE(manager->GetDeviceInfo(slot)->GetInUse());
    EXPECT_EQ(owner.CountOf("device error " + std::to_string(slot) + " code 2"), 1u);

    CDeviceProcess& held = *devices.front();
    held.Free();
    ASSERT_TRUE(RunUntil([&] { return held.ErrorOutput().find("freed") != std::string::npos; }));
    EXPECT_EQ(manager->Reidentify(slot), Holm::USB::IDENTIFIED);
    EXPECT_FALSE(manager->GetDeviceInfo(slot)->GetInUse());
    EXPECT_EQ(manager->GetDeviceInfo(slot)->GetProductId(), 34);
    EXPECT_EQ(owner.CountOf("arrived " + std::to_string(slot)), 1u);
    EXPECT_EQ(manager->GetDevicePath(slot), held.DevicePath());
}

// Every open slot reads again after a resume, exactly once: a reply that came during the suspend
// is dropped, and the next exchange works.
TEST_F(ManagerTest, ResumeLeavesOneReadPerOpenSlot) {
    auto first = OpenStream(Attach("one"));
    auto second = OpenStream(Attach("two"));
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 2));
    PostMessageA(manager->GetWindow(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    SendVersionQuery(*first);
    ASSERT_TRUE(RunUntil([&] { return port.Count(Holm::USB::EVT_USB_STREAM_WRITE) == 1; }));
    PostMessageA(manager->GetWindow(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    for (CStreamDuplex* stream : {first.get(), second.get()}) {
        uint8_t buffer[16];
        EXPECT_THROW(manager->ReadAsync(stream->GetDeviceIndex(), buffer, sizeof buffer),
                     XUSBException);
        const size_t reads = port.Count(EVT_USB_STREAM_READ);
        SendVersionQuery(*stream);
        ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_READ, reads + 1));
        SendVersionQuery(*stream);
        ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_READ, reads + 2));
    }
}

// Shutting down with devices open ends both threads and leaves the devices free for the next
// manager.
TEST_F(ManagerTest, ShutdownWithDevicesOpenLeavesThemFree) {
    auto first = OpenStream(Attach("one"));
    auto second = OpenStream(Attach("two"));
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 2));
    SendVersionQuery(*first);
    first.reset();
    second.reset();
    manager.reset();
    manager.reset(new CCountingManager(&owner, kSlotCount));
    Rescan();
    ASSERT_EQ(manager->GetKnownDeviceCount(), 2);
    auto reopened = OpenStream(0);
    EXPECT_TRUE(reopened->IsOpen());
}

// A stream callback that holds the completion thread in the first write's completion until the
// test lets it go.
class CHoldingCallback : public Holm::USB::IStreamCallback {
public:
    void OnInterruptData(const Holm::USB::SUSBResult&, const uint8_t*, int) override {}
    void OnReadDone(const Holm::USB::SUSBResult&, const uint8_t*, int) override {}
    void OnWriteDone(const Holm::USB::SUSBResult&, int, uintptr_t, int) override {
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        returned = true;
        changed.notify_all();
    }
    void OnError(const Holm::USB::SUSBResult&) override {}
    void OnRemoved() override {}

    bool AwaitHeld() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [this] { return held; });
    }
    bool ReleaseAndAwaitReturn() {
        std::unique_lock<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
        return changed.wait_for(guard, std::chrono::seconds(30), [this] { return returned; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    bool returned = false;
};

// A completion thread that does not end within the shutdown's wait still finds its slot and its
// port in place when it goes on, and ends on the stop it was sent.
TEST_F(ManagerTest, ShutdownKeepsWhatAThreadThatDidNotEndUses) {
    const CScopedVariable shortened(CUSBMan::kThreadEndTimeoutVariable, "500");
    const int slot = AttachScripted("held", {});
    CHoldingCallback callback;
    manager->OpenPort(slot, &callback, true);
    const Bytes query = MakeFrame(Tarn::Port::kProtocolControl, 0, 0, {});
    manager->WriteAsync(slot, query.data(), static_cast<DWORD>(query.size()), 1);
    ASSERT_TRUE(callback.AwaitHeld());
    manager.reset();
    ASSERT_TRUE(callback.ReleaseAndAwaitReturn());
    // The thread takes its stop packet from the kept port; nothing it touches has been freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

} // namespace
} // namespace VelaTest
