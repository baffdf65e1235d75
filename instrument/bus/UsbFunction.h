// The instrument behind its USB connector: the model on the device end of a loopback link, the
// bulk IN transfers it has ready for the host, its interrupt pipe, and the time each step takes.
#pragma once

#include "instrument/InstrumentConfig.h"
#include "instrument/VirtualInstrument.h"
#include "instrument/bus/DeviceIdentity.h"
#include "instrument/bus/EventLog.h"
#include "instrument/bus/InterruptQueue.h"
#include "instrument/bus/MessageNames.h"
#include "instrument/bus/TimingProfile.h"
#include "port/LoopbackLink.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace Instrument {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// What the instrument does after taking a frame.
enum class EFrameOutcome {
    Stay,    // stays on the bus
    Reboot,  // restarts: leaves the bus for its reboot time and comes back
    Vanish,  // leaves the bus and stays away
    Kill,    // the process ends at once, leaving its socket behind
    Garbage, // the frame is not taken; its write is answered with a record the host cannot read
};

// A bulk IN transfer: one whole frame, which the host may have from the time it is ready.
struct SBulkTransfer {
    TimePoint ready;
    std::vector<uint8_t> bytes;
};

// What the function is made of besides the model.
struct SFunctionConfig {
    SInstrumentConfig instrument;
    STimingProfile timing;
    // Requests on which the process is killed: the first one completing its occurrence count.
    std::vector<SRequestMatch> kills;
    // Requests whose write is answered with a record of an unknown type instead of being taken.
    std::vector<SRequestMatch> garbage;
    // How long a Delay fault keeps its reply back.
    Duration delayTime;
};

// Counts the requests of each match and fires on its occurrence.
class CRequestTrigger {
public:
    explicit CRequestTrigger(std::vector<SRequestMatch> matches);

    // Counts the request; true when it completes a match's occurrence count.
    bool Fires(const SMessageKey& key);

private:
    std::vector<SRequestMatch> m_matches;
    std::vector<uint32_t> m_seen; // matching requests so far, per match
};

// Takes the frames of the host's bulk OUT transfers into the model, at once, and keeps the
// model's replies as bulk IN transfers, each ready after the reply latency, the erase time of an
// erase request and the link time of its bytes, in the order sent. Queues an interrupt packet
// when the instrument starts and with each version reply. Writes the events of the model to the
// log: each message in and out, erases, the flash written, restarts and the boot check. Counts
// its modelled time, which each message out shows (and the bus attachment, after a reboot), so
// that a host's time can be set against it.
// Thread: the thread that serves the bus. Errors: none; a frame the model cannot read is ignored
// as the model ignores it.
class CUsbFunction {
public:
    CUsbFunction(const SFunctionConfig& config, CEventLog& log);
    CUsbFunction(const CUsbFunction&) = delete;
    CUsbFunction& operator=(const CUsbFunction&) = delete;

    // Powers the instrument's USB side up, running the program that runs now.
    void Start();
    // Takes one frame; the model may change it in place while reading it.
    EFrameOutcome Take(std::vector<uint8_t>& frame, TimePoint now);
    // Carries out the reboot the model was asked for, after the host was left: the program
    // switch, with the boot check of a changed flash.
    void Restart();
    // The link time of a bulk OUT transfer of count bytes, counted in the modelled time.
    Duration ReceiveTime(uint32_t count);

    // The oldest bulk IN transfer, when it is ready at now; null otherwise.
    const SBulkTransfer* Ready(TimePoint now) const;
    // Hands the oldest bulk IN transfer to the host: logs it, with the modelled time so far, and
    // returns its bytes.
    std::vector<uint8_t> PopReady();
    // Forgets the bulk IN transfers the host has not read: it has closed the pipe.
    void DropPending() { m_in.clear(); }
    // Sends the replies a Delay fault kept back, when their time has come.
    void ReleaseDelayed(TimePoint now);
    // Sends every reply a Delay fault keeps back now, whatever its time.
    void ReleaseAllDelayed(TimePoint now);
    // When the oldest bulk IN transfer is ready; none when there is none.
    std::optional<TimePoint> NextReady() const;
    // When the next replies kept back go out; none when none are kept back.
    std::optional<TimePoint> NextRelease() const;

    CInterruptQueue& Interrupts() { return m_interrupts; }
    const STimingProfile& Timing() const { return m_config.timing; }
    SRunningProgram Running() const;
    // The instrument's own time since it started, as its profile models it: the link time of
    // every bulk transfer, the latency of every reply, every erase and every reboot.
    Duration Modelled() const { return m_modelled; }

private:
    void LogIn(const std::vector<uint8_t>& frame);
    void CollectReplies(TimePoint taken, Duration work);
    void NoteReply(const std::vector<uint8_t>& frame);
    void QueueInterrupt(uint8_t kind, uint8_t first, uint8_t second);
    void LogRunning();

    SFunctionConfig m_config;
    CEventLog& m_log;
    Tarn::Port::CLoopbackLink m_link;
    CVirtualInstrument m_instrument;
    CInterruptQueue m_interrupts;
    std::deque<SBulkTransfer> m_in;
    std::deque<TimePoint> m_releases; // when the replies kept back go out
    CRequestTrigger m_kills;
    CRequestTrigger m_garbage;
    uint32_t m_eraseBlock = 0; // of the last erase request
    Duration m_modelled{0};
};

} // namespace Instrument
