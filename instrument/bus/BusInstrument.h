// The instrument as a device process on the virtual USB bus.
#pragma once

#include "instrument/bus/BusAttachment.h"
#include "instrument/bus/CommandLine.h"
#include "instrument/bus/DeviceIdentity.h"
#include "instrument/bus/EventLog.h"
#include "instrument/bus/UsbFunction.h"
#include "platform/bus/BusRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <time.h>
#include <vector>

namespace Instrument {

// Serves the bus records of every connection to the instrument's socket: exclusive opens, the
// driver's I/O controls, bulk writes (answered once the link time has passed, then taken into the
// instrument) and reads (answered with the next frame the instrument has ready, however long that
// takes), cancels, and the interrupt pipe's notifications. Detaches and comes back when the
// instrument reboots, detaches for good when it vanishes, ends the process without detaching
// on a kill fault, and answers the write of a garbage fault with a record of an unknown type. A
// connection whose records break the bus's rules, or that stops taking the records sent to it, is
// closed; nothing a host sends stops the others being served. Thread: one, which runs Run;
// everything happens on it. Errors: Run returns them as its status.
class CBusInstrument {
public:
    // path: the socket's absolute path, checked by the caller.
    CBusInstrument(const SInstrumentOptions& options, std::string path, CEventLog& log);
    ~CBusInstrument();
    CBusInstrument(const CBusInstrument&) = delete;
    CBusInstrument& operator=(const CBusInstrument&) = delete;

    // Attaches and serves until stopFd becomes readable, then detaches; each signal read from
    // freeFd (a signalfd; -1 for none) ends a refusal of opens, sends the delayed replies and
    // ends a reboot's time away. Returns 0 after a stop, 1 (with
    // the reason on standard error) when the instrument cannot attach, at start or after a reboot.
    int Run(int stopFd, int freeFd);

private:
    struct SRead {
        uint32_t tag;
        uint32_t capacity;
    };
    struct SWrite {
        uint32_t tag;
        std::vector<uint8_t> data;
        TimePoint taken; // when the link has moved its bytes
    };
    struct SConnection {
        explicit SConnection(int socket) : fd(socket) {}

        int fd;
        VirtualBus::CRecordReceiver receiver{VirtualBus::EBusSide::Device};
        std::vector<uint8_t> output; // records not yet sent
        bool opened = false;
        bool canWrite = false; // opened for reading and writing
        bool eventRegistered = false;
        std::optional<SRead> read;
        std::optional<SWrite> write;
    };
    using Connection = std::unique_ptr<SConnection>;

    void LogProfile();
    bool Attach();
    void Detach();
    void Serve(int stopFd, int freeFd);
    void Free(int freeFd);
    // How long to wait for the next thing due; none while nothing is.
    std::optional<timespec> PollWait(TimePoint now) const;
    void Accept();
    // Handles what the connection has sent; true when it had sent something.
    bool Receive(SConnection& connection);
    void HandleRecords(SConnection& connection);
    bool Handle(SConnection& connection, const VirtualBus::SRecord& record);
    bool Open(SConnection& connection, const VirtualBus::SRecord& record);
    bool Held(const SConnection& asking);
    void Ioctl(SConnection& connection, const VirtualBus::SRecord& record);
    void InterruptIoctl(SConnection& connection, const VirtualBus::SRecord& record);
    bool Write(SConnection& connection, const VirtualBus::SRecord& record);
    bool Read(SConnection& connection, const VirtualBus::SRecord& record);
    void Cancel(SConnection& connection, uint32_t tag);
    void RunDue(TimePoint now);
    void TakeWrite(SConnection& holder);
    void CompleteRead(SConnection& holder, TimePoint now);
    void SignalInterrupt();
    void Reboot();
    void Send(SConnection& connection, const VirtualBus::SRecord& record);
    // Queues bytes that are no record the codec would write.
    void SendRaw(SConnection& connection, const uint8_t* bytes, size_t size);
    void Flush(SConnection& connection);
    void FinalFlush(SConnection& connection);
    void Close(SConnection& connection, const char* why);
    void RemoveClosed();

    CEventLog& m_log;
    CDeviceIdentity m_identity;
    CUsbFunction m_function;
    CBusAttachment m_attachment;
    Duration m_busyTime;
    bool m_busyEveryAttach;
    std::vector<Connection> m_connections;
    SConnection* m_holder = nullptr;
    bool m_interruptSignalled = false;
    std::optional<TimePoint> m_busyUntil;
    std::optional<TimePoint> m_attachAt; // the end of a reboot
    int m_status = 0;                    // 1 once the instrument could not come back
};

} // namespace Instrument
