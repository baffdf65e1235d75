// The instrument's two programs: which one runs, what each reports, and a reboot asked for.
#pragma once

#include "instrument/InstrumentConfig.h"

#include <optional>

namespace Instrument {

enum class EProgram {
    OperatingSystem,
    UpdateProgram,
};

// The operating system (which may be missing: erased, or replaced by an invalid image) and the
// update program, each with its version, build and protocol table; the running one; and the
// reboot asked for and not yet carried out. Thread: the thread that drives the instrument.
// Errors: none.
class CPrograms {
public:
    // Starts the operating system when one is installed, otherwise the update program.
    explicit CPrograms(const SInstrumentConfig& config);

    EProgram Running() const { return m_running; }
    // The control protocol's mode code of the running program.
    int Mode() const;
    SVersion RunningVersion() const;
    // The protocols the running program lists.
    const ProtocolVersions& Protocols() const;
    // Version and build of the program of a control mode code; none when that program is missing
    // or the code names no program.
    std::optional<SVersion> VersionOf(int mode) const;

    // Records a reboot into a mode code; it happens when the driver completes it.
    void RequestReboot(int mode) { m_pendingReboot = mode; }
    const std::optional<int>& PendingReboot() const { return m_pendingReboot; }

    // Each clears the pending reboot. StartOperatingSystem needs an installed operating system.
    void StartOperatingSystem();
    void StartUpdateProgram();
    // Replaces the operating system: a new one, or none.
    void Install(const std::optional<SVersion>& operatingSystem) {
        m_operatingSystem = operatingSystem;
    }
    const std::optional<SVersion>& OperatingSystem() const { return m_operatingSystem; }

private:
    std::optional<SVersion> m_operatingSystem;
    SVersion m_updateProgram;
    ProtocolVersions m_operatingSystemProtocols;
    ProtocolVersions m_updateProgramProtocols;
    EProgram m_running;
    std::optional<int> m_pendingReboot;
};

} // namespace Instrument
