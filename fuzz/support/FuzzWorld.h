// An in-process update for the frame fuzzers and for recording their seeds: the update engine
// (which creates the transfer and display clients as the update goes) on the host end of a
// loopback link, the virtual instrument on the device end, and a small container, so that a
// whole update takes a few dozen steps.
#pragma once

#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"
#include "protocol/Progress.h"
#include "update/UpdateEngine.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Fuzz {

// The ends of the link a transfer can be handed to.
enum class EEnd {
    Host,   // the tool: frame check, dispatch and the readers of every protocol client
    Device, // the virtual instrument: frame check, dispatch and the readers of its servers
};

// Starts the toolkit's base (the clients' reply timers need it) once for the whole process.
// Thread: the fuzzer's. Errors: aborts when the toolkit cannot start.
void StartToolkit();

// The window as the clients see it: shows nothing.
class CNoProgress : public IProgress {
public:
    void SetProgress(int) override {}
    void ShowMessage(const wxString&) override {}
    void SetStatus(const wxString&) override {}
    void SetOsText(const wxString&) override {}
    void EnableUpdate(bool) override {}
};

// The instrument starts plugged in, running an older operating system. Thread: the fuzzer's,
// after StartToolkit. Errors: none; a world whose container does not validate aborts.
class CFuzzWorld {
public:
    CFuzzWorld();
    CFuzzWorld(const CFuzzWorld&) = delete;
    CFuzzWorld& operator=(const CFuzzWorld&) = delete;

    // One step of the update, as the driver and the user make them: the oldest queued frame is
    // delivered; with none queued, Update is pressed once the engine is idle, or else a reboot
    // the instrument was asked for is completed. False when there was nothing to do.
    bool Step();
    // The end that the oldest queued frame goes to; call only while one is queued.
    EEnd NextReceiver();
    // Hands bytes to an end as one received transfer.
    void Deliver(EEnd end, std::vector<std::uint8_t>& transfer);

    // True once the instrument runs the carried operating system.
    bool Updated() const;

    Tarn::Port::CLoopbackLink& Link() { return m_link; }

private:
    Tarn::Port::CLoopbackLink m_link;
    Instrument::CVirtualInstrument m_instrument;
    CNoProgress m_progress;
    CUpdateEngine m_engine;
    bool m_pressed = false;
};

// The container the world's engine carries and sends: two images with packed code. Built once.
const std::vector<std::uint8_t>& SmallContainer();

// A frame fuzzer's input is a list of records: one byte of world steps to take, a big-endian
// u16 transfer size, and that many bytes, which are then handed to the fuzzed end. A record cut
// short ends the list. AppendRecord takes a transfer of at most 65535 bytes.
void AppendRecord(std::vector<std::uint8_t>& input, std::uint8_t steps,
                  const std::vector<std::uint8_t>& transfer);

// Plays an input on a fresh world, handing its transfers to end, then lets the update run on
// until nothing is left to do. Thread: the fuzzer's.
void PlayRecords(const std::uint8_t* data, std::size_t size, EEnd end);

} // namespace Fuzz
