// A device on the private bus served by a thread of the test: the identification answers of one
// driver variant, and bulk transfers the test steers (it records every bulk OUT transfer and every
// control request, and answers the outstanding READ when told). For what vela-instrument does not
// do: the other interface classes, failing reads, writes that never complete.
#pragma once

#include "platform/Win32.h"
#include "platform/bus/BusRecord.h"
#include "tests/support/DeviceProcess.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VelaTest {

struct SScriptedIdentity {
    GUID interfaceClass;
    uint16_t productId;
    const char* driverName;
    const char* productString; // the other strings: "Morvik", "Control", "SN-1"
    bool interruptPipe;
};

class CScriptedDevice {
public:
    // Attaches at once; Serve runs on a thread of its own until the destructor detaches.
    CScriptedDevice(const CTempBus& bus, const std::string& name,
                    const SScriptedIdentity& identity);
    ~CScriptedDevice();
    CScriptedDevice(const CScriptedDevice&) = delete;
    CScriptedDevice& operator=(const CScriptedDevice&) = delete;

    const std::string& DevicePath() const { return m_path; }
    // Bulk OUT transfers are taken but left unanswered until ReleaseWrites.
    void HoldWrites();
    void ReleaseWrites();
    // Answers the outstanding READ (now, or as soon as one comes) with the status and no data.
    void FailRead(uint32_t status);
    // Every bulk OUT transfer so far.
    std::vector<std::vector<uint8_t>> Writes() const;
    // wLength of every request of the product string so far, in order.
    std::vector<uint16_t> ProductStringRequests() const;

private:
    void Serve();
    void Handle(int connection, const VirtualBus::SRecord& record);
    void Answer(int connection, const VirtualBus::SRecord& record);
    void AnswerIoctl(int connection, const VirtualBus::SRecord& request);
    std::vector<uint8_t> ControlTransfer(const uint8_t* setup);
    std::vector<uint8_t> StringDescriptor(uint8_t index) const;
    void Wake();

    SScriptedIdentity m_identity;
    std::string m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    bool m_stop = false; // guarded by m_lock
    mutable std::mutex m_lock;
    bool m_holdWrites = false;
    std::vector<VirtualBus::SRecord> m_heldWrites; // their answers
    bool m_releaseWrites = false;
    uint32_t m_readFailure = 0;
    std::vector<std::vector<uint8_t>> m_writes;
    std::vector<uint16_t> m_productRequests;
    std::thread m_thread;
};

} // namespace VelaTest
