// Streams over vela-instrument devices: open, reads and writes with their events, busy devices,
// sequence numbers, closing and unplugging.
#include "tests/usb/UsbFixture.h"

#include "platform/bus/BusConfig.h"
#include "port/MsgBase.h"
#include "port/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "tests/support/Frames.h"
#include "tests/support/ScopedVariable.h"

#include <algorithm>
#include <chrono>

namespace VelaTest {
namespace {

using Holm::USB::CStreamDuplex;
using Holm::USB::EVT_USB_DEVICE_ARRIVED;
using Holm::USB::EVT_USB_STREAM_ERROR;
using Holm::USB::EVT_USB_STREAM_INTERRUPT;
using Holm::USB::EVT_USB_STREAM_OPENED;
using Holm::USB::EVT_USB_STREAM_READ;
using Holm::USB::EVT_USB_STREAM_REMOVED;
using Holm::USB::EVT_USB_STREAM_WRITE;
using Holm::USB::XUSBException;

constexpr uintptr_t kQueryTag = 0x5EED;

// The big-endian header word at a byte offset of a received frame.
uint32_t HeaderWord(const std::vector<uint8_t>& frame, size_t offset) {
    return static_cast<uint32_t>(frame[offset] << 24 | frame[offset + 1] << 16 |
                                 frame[offset + 2] << 8 | frame[offset + 3]);
}

// The port's events without the interrupt notifications, which come whenever the device has some.
std::vector<wxEventType> TransferTypes(const CEventRecorder& recorder) {
    std::vector<wxEventType> types = recorder.Types();
    types.erase(std::remove(types.begin(), types.end(), EVT_USB_STREAM_INTERRUPT), types.end());
    return types;
}

using StreamTest = CUsbTest;

TEST_F(StreamTest, OpensReadsAndWritesWithTheirEventsInOrder) {
    const int slot = Attach("sonet");
    ASSERT_EQ(owner.Calls(), std::vector<std::string>({"arrived " + std::to_string(slot)}));
    auto stream = OpenStream(slot);
    ASSERT_TRUE(stream->IsOpen());
    EXPECT_EQ(stream->GetFilter().GetProductIds(), std::vector<int32_t>({34}));
    EXPECT_EQ(stream->GetFilter().GetProgramKind(), 0);

    const int sequence = SendVersionQuery(*stream);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_READ, 1));
    EXPECT_EQ(TransferTypes(port),
              std::vector<wxEventType>(
                  {EVT_USB_STREAM_OPENED, EVT_USB_STREAM_WRITE, EVT_USB_STREAM_READ}));
    const SRecordedEvent write = port.Of(EVT_USB_STREAM_WRITE)[0];
    EXPECT_EQ(write.result.code, 0);
    EXPECT_EQ(write.length, static_cast<int>(Tarn::Port::kMinFrameSize));
    EXPECT_EQ(write.tag, kQueryTag);
    EXPECT_EQ(write.sequence, sequence);
    const SRecordedEvent read = port.Of(EVT_USB_STREAM_READ)[0];
    EXPECT_EQ(read.deviceIndex, slot);
    EXPECT_EQ(read.result.code, 0);
    ASSERT_GE(read.data.size(), Tarn::Port::kMinFrameSize);
    EXPECT_EQ(read.length, static_cast<int>(read.data.size()));
    EXPECT_EQ(HeaderWord(read.data, 0), read.data.size());
    EXPECT_EQ(HeaderWord(read.data, 4), static_cast<uint32_t>(Tarn::Port::kProtocolControl));
    EXPECT_EQ(HeaderWord(read.data, 12), Tarn::Protocol::Ctrl::CRpyVersion::kId);
}

// The instrument queues interrupt data with its replies: each notification is a whole packet.
TEST_F(StreamTest, InterruptDataArrivesInWholePackets) {
    auto stream = OpenStream(Attach("sonet"));
    SendVersionQuery(*stream);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_INTERRUPT, 1));
    for (const SRecordedEvent& event : port.Of(EVT_USB_STREAM_INTERRUPT)) {
        EXPECT_EQ(event.result.code, 0);
        EXPECT_EQ(event.length, 16);
        EXPECT_EQ(event.data.size(), 16u);
    }
}

// A second stream on an open device finds it held: the owner hears of it, the record is marked
// and the stream reports code 2 with its text.
TEST_F(StreamTest, OpenOfAHeldDeviceReportsItInUse) {
    const int slot = Attach("sonet");
    auto first = OpenStream(slot);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 1));
    auto second = OpenStream(slot);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_ERROR, 1));
    const SRecordedEvent error = port.Of(EVT_USB_STREAM_ERROR)[0];
    EXPECT_EQ(error.result.code, 2);
    EXPECT_EQ(error.deviceIndex, slot);
    EXPECT_EQ(Holm::USB::GetResultText(error.result),
              "Device already opened by another application");
    EXPECT_EQ(owner.CountOf("device error " + std::to_string(slot) + " code 2"), 1u);
    EXPECT_TRUE(manager->GetDeviceInfo(slot)->GetInUse());
    EXPECT_TRUE(first->IsOpen());
}

// One counter numbers the writes of every slot.
TEST_F(StreamTest, WriteSequenceNumbersFollowEachOtherAcrossSlots) {
    auto first = OpenStream(Attach("one"));
    auto second = OpenStream(Attach("two"));
    ASSERT_NE(first->GetDeviceIndex(), second->GetDeviceIndex());
    std::vector<int> sequences;
    for (CStreamDuplex* stream : {first.get(), second.get(), first.get(), second.get()}) {
        sequences.push_back(SendVersionQuery(*stream));
        ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_WRITE, sequences.size()));
    }
    for (size_t i = 1; i < sequences.size(); ++i) {
        EXPECT_EQ(sequences[i], sequences[0] + static_cast<int>(i));
    }
    const std::vector<SRecordedEvent> writes = port.Of(EVT_USB_STREAM_WRITE);
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].sequence, sequences[i]);
        EXPECT_EQ(writes[i].deviceIndex, (i % 2 == 0 ? first : second)->GetDeviceIndex());
    }
}

TEST_F(StreamTest, SecondReadOnASlotIsRefused) {
    auto stream = OpenStream(Attach("sonet"));
    uint8_t buffer[16];
    try {
        manager->ReadAsync(stream->GetDeviceIndex(), buffer, sizeof buffer);
        FAIL() << "a second read was started";
    } catch (const XUSBException& refused) {
        EXPECT_EQ(refused.GetResult().code, 5);
        EXPECT_EQ(Holm::USB::GetResultText(refused.GetResult()),
                  "Unable to start an async bulk read: A read already sent out");
    }
}

// A waiting stream opens the first matching device that arrives and consumes its arrival; an
// arrival it does not want passes on to the window.
TEST_F(StreamTest, WaitingStreamOpensTheFirstMatchingArrival) {
    CStreamDuplex other(&owner, manager.get(), CDeviceFilter(35, 0), &port, wxID_ANY);
    CStreamDuplex waiting(&owner, manager.get(), CDeviceFilter(34, 0), &port, wxID_ANY);
    EXPECT_FALSE(waiting.IsOpen());
    EXPECT_EQ(waiting.GetDeviceInfo(), nullptr);
    const int slot = Attach("sonet");
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 1));
    EXPECT_EQ(waiting.GetDeviceIndex(), slot);
    EXPECT_TRUE(waiting.IsOpen());
    EXPECT_FALSE(other.IsOpen());
    Attach("second");
    ASSERT_TRUE(RunUntil([&] { return window.Count(EVT_USB_DEVICE_ARRIVED) == 1; }));
    EXPECT_EQ(window.Of(EVT_USB_DEVICE_ARRIVED)[0].deviceIndex, LastReportedSlot());
    EXPECT_EQ(port.Count(EVT_USB_STREAM_OPENED), 1u);
}

TEST_F(StreamTest, InactiveStreamConsumesArrivalsWithoutOpening) {
    CStreamDuplex waiting(&owner, manager.get(), CDeviceFilter(34, 0), &port, wxID_ANY);
    waiting.SetActive(false);
    Attach("sonet");
    Rescan();
    EXPECT_FALSE(waiting.IsOpen());
    EXPECT_EQ(port.events.size(), 0u);
    EXPECT_EQ(window.Count(EVT_USB_DEVICE_ARRIVED), 0u);
}

// Closing a slot whose read is outstanding sends the instrument one version query, whose answer
// ends the read; the device is free again afterwards.
TEST_F(StreamTest, ClosingSendsOneVersionQuery) {
    const int slot = Attach("sonet", {"--events"});
    OpenStream(slot).reset();
    const std::string log = devices.back()->ErrorOutput();
    const std::string query = "in  ctrl.QryVersion, 18 bytes";
    size_t queries = 0;
    for (size_t at = log.find(query); at != std::string::npos; at = log.find(query, at + 1)) {
        ++queries;
    }
    EXPECT_EQ(queries, 1u) << log;
    EXPECT_FALSE(manager->IsOpen(slot));
    auto again = OpenStream(slot);
    EXPECT_TRUE(again->IsOpen());
}

// Unplugging with a read and a write outstanding: the write ends at most once, and never as a
// failure, the stream hears of the removal, no read error is reported, and the slot is free.
class StreamUnplugTest : public CUsbTest, public testing::WithParamInterface<bool> {};

TEST_P(StreamUnplugTest, WriteEndsOnceAndTheStreamHearsOfTheRemoval) {
    const int slot = Attach("sonet");
    auto stream = OpenStream(slot);
    SendVersionQuery(*stream);
    if (GetParam()) {
        devices.back()->Kill();
    } else {
        devices.back()->Unplug();
    }
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_REMOVED, 1));
    ASSERT_TRUE(RunUntil([&] { return owner.CountOf("removed " + std::to_string(slot)) == 1; }));
    // A write the end of the connection failed is told by the removal alone.
    EXPECT_LE(port.Count(EVT_USB_STREAM_WRITE), 1u);
    for (const SRecordedEvent& write : port.Of(EVT_USB_STREAM_WRITE)) {
        EXPECT_EQ(write.result.code, 0);
    }
    for (const SRecordedEvent& read : port.Of(EVT_USB_STREAM_READ)) {
        EXPECT_EQ(read.result.code, 0);
    }
    EXPECT_EQ(port.Count(EVT_USB_STREAM_ERROR), 0u);
    EXPECT_EQ(stream->GetDeviceIndex(), CStreamDuplex::kNoDevice);
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(manager->HasDevicePath(slot));
}

INSTANTIATE_TEST_SUITE_P(KilledOrDetached, StreamUnplugTest, testing::Bool());

// A device that comes back under the same path is identified afresh and the stream that lost it
// opens it again.
TEST_F(StreamTest, DeviceBackUnderTheSamePathIsReopened) {
    CStreamDuplex waiting(&owner, manager.get(), CDeviceFilter(34, 0), &port, wxID_ANY);
    const int slot = Attach("sonet");
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 1));
    manager->SetInUse(slot, true);
    const std::string path = devices.back()->DevicePath();
    devices.back()->Unplug();
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_REMOVED, 1));
    const int again = Attach("sonet");
    EXPECT_EQ(devices.back()->DevicePath(), path);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 2));
    EXPECT_EQ(waiting.GetDeviceIndex(), again);
    EXPECT_FALSE(manager->GetDeviceInfo(again)->GetInUse());
    EXPECT_EQ(TransferTypes(port),
              std::vector<wxEventType>(
                  {EVT_USB_STREAM_OPENED, EVT_USB_STREAM_REMOVED, EVT_USB_STREAM_OPENED}));
}

constexpr SScriptedIdentity kScriptedSonet{VirtualBus::kClassGeneric, 34, "velabus 1",
                                           "Vela Sonet 2", true};

// A device that fails a read stops reading on its slot: the port hears of it once, with the
// failure's code and system error. The read fails once the first read after the open has been
// answered, past the grace for a failure as reading starts (next test).
TEST_F(StreamTest, FailedReadIsReportedOnce) {
    auto stream = OpenStream(AttachScripted("failing", kScriptedSonet));
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 1));
    CScriptedDevice& device = *scripted.back();
    device.AwaitRead();
    device.AnswerRead({0x01});
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_READ, 1));
    device.FailRead(ERROR_GEN_FAILURE);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_READ, 2));
    EXPECT_EQ(port.Of(EVT_USB_STREAM_READ)[0].result.code, 0);
    const SRecordedEvent read = port.Of(EVT_USB_STREAM_READ)[1];
    EXPECT_EQ(read.result.code, 7);
    EXPECT_EQ(read.result.systemError, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(read.length, 0);
    EXPECT_EQ(port.Count(EVT_USB_STREAM_ERROR), 0u);
}

// The first read failing as it starts, right after the open, is no error: the port hears nothing
// of it, the next read follows and delivers.
TEST_F(StreamTest, AReadThatFailsAsReadingStartsIsNotReported) {
    const int slot = AttachScripted("early", kScriptedSonet);
    CScriptedDevice& device = *scripted.back();
    device.FailRead(ERROR_GEN_FAILURE);
    auto stream = OpenStream(slot);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, 1));
    // The next read is requested on this thread.
    ASSERT_TRUE(RunUntil([&device] { return device.ReadWaiting(); }));
    device.AnswerRead({0x02});
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_READ, 1));
    const SRecordedEvent read = port.Of(EVT_USB_STREAM_READ)[0];
    EXPECT_EQ(read.result.code, 0);
    EXPECT_EQ(read.length, 1);
    EXPECT_EQ(port.Count(EVT_USB_STREAM_ERROR), 0u);
}

// A synchronous write that the device never completes gives up with code 8; its record is not
// reused until its completion has come, which still reaches the port once, with tag 0. The writes
// give up after a shortened wait, each after the whole of it.
TEST_F(StreamTest, WriteGivenUpOnKeepsItsRecordUntilItCompletes) {
    constexpr auto kGiveUp = std::chrono::milliseconds(300);
    const CScopedVariable shortened(Holm::USB::CUSBMan::kWriteTimeoutVariable,
                                    std::to_string(kGiveUp.count()));
    auto stream = OpenStream(AttachScripted("slow", kScriptedSonet));
    CScriptedDevice& device = *scripted.back();
    device.HoldWrites();
    const Bytes query = MakeFrame(Tarn::Port::kProtocolControl, 0, 0, {});
    auto start = std::chrono::steady_clock::now();
    try {
        stream->WriteSync(query.data(), static_cast<DWORD>(query.size()));
        FAIL() << "the write did not give up";
    } catch (const XUSBException& gaveUp) {
        EXPECT_EQ(gaveUp.GetResult().code, 8);
        EXPECT_EQ(gaveUp.GetResult().systemError, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, kGiveUp);
    start = std::chrono::steady_clock::now();
    try {
        SendVersionQuery(*stream);
        FAIL() << "a second write started before the first completed";
    } catch (const XUSBException& refused) {
        EXPECT_EQ(refused.GetResult().code, 8);
        EXPECT_EQ(refused.GetResult().systemError, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, kGiveUp);
    EXPECT_EQ(device.Writes().size(), 1u);
    device.ReleaseWrites();
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_WRITE, 1));
    EXPECT_EQ(port.Of(EVT_USB_STREAM_WRITE)[0].tag, 0u);
    EXPECT_EQ(port.Of(EVT_USB_STREAM_WRITE)[0].result.code, 0);
    const int sequence = SendVersionQuery(*stream);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_WRITE, 2));
    EXPECT_EQ(port.Of(EVT_USB_STREAM_WRITE)[1].sequence, sequence);
    EXPECT_EQ(port.Of(EVT_USB_STREAM_WRITE)[1].tag, kQueryTag);
}

// A device without an interrupt pipe that ends its connection right after granting the open:
// the first read cannot start when the host has seen the end by then (tried until it has). The
// slot is closed where the open fails, so a later stream never finds the device held, and a
// stream gone before the device leaves is not called at the removal.
TEST_F(StreamTest, AnOpenThatFailsAtItsFirstReadLeavesTheSlotClosed) {
    SScriptedIdentity noInterrupt;
    noInterrupt.productId = VirtualBus::kNoInterruptProducts[2];
    const CDeviceFilter filter(noInterrupt.productId, 0);
    std::unique_ptr<CStreamDuplex> waiting;
    for (int attempt = 0; port.Count(EVT_USB_STREAM_ERROR) == 0 && attempt < 50; ++attempt) {
        waiting = std::make_unique<CStreamDuplex>(&owner, manager.get(), filter, &port, wxID_ANY);
        scripted.push_back(
            std::make_unique<CScriptedDevice>(bus, "end" + std::to_string(attempt), noInterrupt));
        scripted.back()->EndAfterGrant();
        ASSERT_TRUE(RunUntil([&] {
            return port.Count(EVT_USB_STREAM_ERROR) + port.Count(EVT_USB_STREAM_OPENED) > 0;
        }));
        if (port.Count(EVT_USB_STREAM_OPENED) > 0) {
            waiting.reset();
            scripted.back()->Detach();
            Rescan();
            port.events.clear();
        }
    }
    ASSERT_EQ(port.Count(EVT_USB_STREAM_ERROR), 1u);
    const int slot = port.Of(EVT_USB_STREAM_ERROR)[0].deviceIndex;
    EXPECT_EQ(port.Of(EVT_USB_STREAM_ERROR)[0].result.code, 7);
    EXPECT_EQ(waiting->GetDeviceIndex(), CStreamDuplex::kNoDevice);
    EXPECT_FALSE(manager->IsOpen(slot));

    auto again = OpenStream(slot);
    ASSERT_TRUE(RunUntil([&] { return port.events.size() > 1; }));
    EXPECT_NE(port.events.back().result.code, 2);
    EXPECT_EQ(owner.CountOf("device error " + std::to_string(slot) + " code 2"), 0u);

    // The connection the device ends is reported as its removal, and a rescan may have found it
    // again in another slot: once it has gone, no slot holds it, and no freed stream was called.
    waiting.reset();
    again.reset();
    scripted.back()->Detach();
    ASSERT_TRUE(RunUntil([&] { return manager->GetKnownDeviceCount() == 0; }));
}

// Several devices at once for a couple of seconds, one of them hostile (it stops reading with a
// write outstanding): streams over the others open, write, take interrupt notices and close with
// the write's completion, the read's and the notice in flight. Built under ThreadSanitizer too.
TEST_F(StreamTest, StreamsComeAndGoBesideADeviceThatStopsReading) {
    std::vector<int> slots;
    for (const char* name : {"one", "two", "hostile"}) {
        slots.push_back(AttachScripted(name, {}));
    }
    CScriptedDevice& hostileDevice = *scripted[2];
    auto hostile = OpenStream(slots[2]);
    SendVersionQuery(*hostile);
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_WRITE, 1));
    hostileDevice.StopReading();
    SendVersionQuery(*hostile);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t opened = 1;
    for (uint8_t round = 0; std::chrono::steady_clock::now() < end; ++round) {
        for (int i = 0; i < 2; ++i) {
            auto stream = OpenStream(slots[i]);
            ++opened;
            scripted[i]->QueueInterrupt({0xA0, round});
            SendVersionQuery(*stream);
            scripted[i]->AwaitRead();
            scripted[i]->AnswerRead({1, 2, 3, 4});
        }
    }
    hostile.reset();
    EXPECT_FALSE(manager->IsOpen(slots[2]));
    ASSERT_TRUE(AwaitPortEvents(EVT_USB_STREAM_OPENED, opened));
    EXPECT_EQ(port.Count(EVT_USB_STREAM_OPENED), opened);
    EXPECT_EQ(port.Count(EVT_USB_STREAM_ERROR), 0u);
    for (int i = 0; i < 2; ++i) {
        auto again = OpenStream(slots[i]);
        EXPECT_TRUE(again->IsOpen());
    }
}

} // namespace
} // namespace VelaTest
