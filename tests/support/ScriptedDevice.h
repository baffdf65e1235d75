// A device on a private bus served by a thread of the test, for what vela-instrument does not do:
// the other driver variants, failing reads, writes that never complete, broken records, a device
// that hangs. It answers the identification of one driver variant, grants one open at a time,
// records every bulk OUT transfer and every request of the product string, keeps the outstanding
// READ for the test to answer, queues interrupt packets, and can be killed or detached.
#pragma once

#include "platform/Win32.h"
#include "platform/bus/BusConfig.h"
#include "platform/bus/BusRecord.h"
#include "tests/support/TempBus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VelaTest {

using Bytes = std::vector<std::uint8_t>;

// What identification finds; the other strings are "Morvik", "Control" and "SN-1".
struct SScriptedIdentity {
    GUID interfaceClass = VirtualBus::kClassGeneric;
    std::uint16_t productId = 34;
    const char* driverName = VirtualBus::kDriverName;
    const char* productString = "Vela Sonet 2";
    bool interruptPipe = true;
};

class CScriptedDevice {
public:
    // Attaches at once; the device is served until it is killed, detached or destroyed.
    CScriptedDevice(const CTempBus& bus, const std::string& name,
                    const SScriptedIdentity& identity = {});
    ~CScriptedDevice();
    CScriptedDevice(const CScriptedDevice&) = delete;
    CScriptedDevice& operator=(const CScriptedDevice&) = delete;

    // The device path the host lists: the socket's absolute path.
    const std::string& DevicePath() const { return path; }
    // The process dies: every socket closes, the socket file stays behind.
    void Kill();
    // The device is unplugged: the socket file goes, then every socket closes.
    void Detach();

    // Waits until a READ is outstanding on the open connection; its capacity.
    std::uint32_t AwaitRead();
    // Whether a READ is outstanding now; never blocks (for a wait that runs the event loop).
    bool ReadWaiting() const;
    // Answers the outstanding READ.
    void AnswerRead(const Bytes& data, std::uint32_t status = 0);
    // Answers the outstanding READ (now, or as soon as one comes) with the status and no data.
    void FailRead(std::uint32_t status);
    // Writes are answered when they arrive unless held; a held write waits for CANCEL (995) or
    // ReleaseWrites (success).
    void HoldWrites();
    void ReleaseWrites();
    // Waits until n writes have arrived; their data.
    std::vector<Bytes> AwaitWrites(std::size_t n);
    // Every bulk OUT transfer so far.
    std::vector<Bytes> Writes() const;
    // wLength of every request of the product string so far, in order.
    std::vector<std::uint16_t> ProductStringRequests() const;
    // Queues an interrupt packet and sends INTERRUPT when an event is registered.
    void QueueInterrupt(const Bytes& packet);
    // Sends bytes as they are on the open connection.
    void SendRaw(const Bytes& bytes);
    // The device hangs: it reads nothing more and answers nothing.
    void StopReading();
    // Waits until the open connection has ended (by either side).
    void AwaitHostGone();
    // Every I/O control is answered this much later than it is asked.
    void AnswerIoctlsLate(std::chrono::milliseconds delay);
    // An open for reading and writing is granted and its connection ended at once (an open for
    // reading alone, as identification makes, is served as usual).
    void EndAfterGrant();

private:
    struct SConnection {
        int fd;
        VirtualBus::CRecordReceiver receiver{VirtualBus::EBusSide::Device};
    };
    struct SHeldWrite {
        std::uint32_t tag;
        std::uint32_t bytes;
    };

    void Serve();
    void Accept();
    void Receive(std::size_t index);
    bool OnRecord(SConnection& connection, const VirtualBus::SRecord& record);
    bool OnOpen(SConnection& connection, const VirtualBus::SRecord& record);
    void OnWrite(int fd, const VirtualBus::SRecord& record);
    void OnCancel(int fd, std::uint32_t tag);
    void Answer(int fd, const VirtualBus::SRecord& record);
    void AnswerIoctl(int fd, const VirtualBus::SRecord& record);
    Bytes ControlTransfer(const std::uint8_t* setup);
    Bytes StringDescriptor(std::uint8_t index) const;
    void AnswerReadFailure();
    void Drop(std::size_t index);
    void CloseAll();

    SScriptedIdentity identity;
    std::string path;
    int listener = -1;
    int wake[2] = {-1, -1};
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<SConnection>> connections;
    int holder = -1;
    bool readWaiting = false;
    std::uint32_t readTag = 0;
    std::uint32_t readCapacity = 0;
    std::uint32_t readFailure = 0;
    bool holdWrites = false;
    bool deaf = false;
    bool endAfterGrant = false;
    std::chrono::milliseconds ioctlDelay{0};
    std::vector<SHeldWrite> heldWrites;
    std::vector<Bytes> writes;
    std::vector<std::uint16_t> productRequests;
    std::vector<Bytes> interrupts;
    bool registered = false;
    std::thread server;
};

} // namespace VelaTest
