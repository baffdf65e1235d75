// A small device process stand-in for the tests: one device on a private temporary bus, served
// by its own thread, speaking the bus's records. It grants one open at a time, answers the
// driver-name, interrupt and event I/O controls, takes writes at once (or holds them), keeps
// one read waiting for the test to answer, and can send any raw bytes, be killed or detach.
#pragma once

#include "platform/Win32.h"
#include "platform/bus/BusRecord.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PlatformTest {

using Bytes = std::vector<std::uint8_t>;

// A private bus directory for one test, named in $VELA_USB_BUS while it lives.
class CTemporaryBus {
public:
    CTemporaryBus();
    ~CTemporaryBus();
    const std::string& Path() const { return path; }

private:
    std::string path;
};

class CScriptedDevice {
public:
    CScriptedDevice(const std::string& bus, const GUID& interfaceClass, const std::string& name);
    ~CScriptedDevice();

    const std::string& Path() const { return path; }
    // The process dies: every socket closes, the socket file stays behind.
    void Kill();
    // The device is unplugged: the socket file goes, then every socket closes.
    void Detach();

    // Waits until a READ is outstanding on the open connection; its capacity.
    std::uint32_t AwaitRead();
    // Answers the outstanding READ.
    void AnswerRead(const Bytes& data, std::uint32_t status = 0);
    // Writes are answered when they arrive unless held; a held write waits for CANCEL.
    void HoldWrites();
    // Waits until n writes have arrived; their data.
    std::vector<Bytes> AwaitWrites(std::size_t n);
    // Queues an interrupt packet and sends INTERRUPT when an event is registered.
    void QueueInterrupt(const Bytes& packet);
    // Sends bytes as they are on the open connection.
    void SendRaw(const Bytes& bytes);
    // The device hangs: it reads nothing more and answers nothing.
    void StopReading();
    // Waits until the open connection has ended (by either side).
    void AwaitHostGone();

private:
    struct SConnection {
        int fd;
        VirtualBus::CRecordReceiver receiver{VirtualBus::EBusSide::Device};
    };

    void Serve();
    void Accept();
    bool OnRecord(SConnection& connection, const VirtualBus::SRecord& record);
    void Answer(int fd, const VirtualBus::SRecord& record);
    void AnswerIoctl(int fd, const VirtualBus::SRecord& record);
    void Drop(std::size_t index);
    void CloseAll();

    std::string path;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<SConnection>> connections;
    int holder = -1;
    bool readWaiting = false;
    std::uint32_t readTag = 0;
    std::uint32_t readCapacity = 0;
    bool holdWrites = false;
    bool deaf = false;
    std::vector<std::uint32_t> heldWrites;
    std::vector<Bytes> writes;
    std::vector<Bytes> interrupts;
    bool registered = false;
    std::thread server;
};

} // namespace PlatformTest
