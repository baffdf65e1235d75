/*
 * Keeps a flag for the running program and derives the current mode code, version and protocol
 * table from it. The start methods set the flag and drop the pending reboot; installing an
 * operating system leaves the flag alone.
 */
#include "instrument/Programs.h"

namespace Instrument {

using Tarn::Protocol::Ctrl::kModeOperatingSystem;
using Tarn::Protocol::Ctrl::kModeUpdate;

CPrograms::CPrograms(const SInstrumentConfig& config)
    : m_operatingSystem(config.operatingSystem), m_updateProgram(config.updateProgram),
      m_operatingSystemProtocols(config.operatingSystemProtocols),
      m_updateProgramProtocols(config.updateProgramProtocols),
      m_running(config.operatingSystem ? EProgram::OperatingSystem : EProgram::UpdateProgram) {}

int CPrograms::Mode() const {
    return m_running == EProgram::OperatingSystem ? kModeOperatingSystem : kModeUpdate;
}

SVersion CPrograms::RunningVersion() const {
    // The dereference holds because the constructor picks the operating system only when one is
    // installed. After Install() with none, StartUpdateProgram() must run before this is called.
    return m_running == EProgram::OperatingSystem ? *m_operatingSystem : m_updateProgram;
}

const ProtocolVersions& CPrograms::Protocols() const {
    return m_running == EProgram::OperatingSystem ? m_operatingSystemProtocols
                                                  : m_updateProgramProtocols;
}

std::optional<SVersion> CPrograms::VersionOf(int mode) const {
    switch (mode) {
    case kModeOperatingSystem:
        return m_operatingSystem;
    case kModeUpdate:
        return m_updateProgram;
    default:
        return std::nullopt;
    }
}

void CPrograms::StartOperatingSystem() {
    m_running = EProgram::OperatingSystem;
    // Until this is cleared the instrument counts as restarting and refuses what it receives.
    m_pendingReboot.reset();
}

void CPrograms::StartUpdateProgram() {
    m_running = EProgram::UpdateProgram;
    m_pendingReboot.reset();
}

} // namespace Instrument
