/*
 * Takes one instrument from connection to outcome. Begin either settles the job at once or makes
 * the port and the engine; the engine then reports through callbacks that only store texts and
 * flags. Poll reads those flags on the main loop and does what follows from them, so that the
 * engine is not destroyed inside one of its own calls. Every ending goes through Settle, which
 * finishes the record and then releases the engine and the port. Begin has to come before the
 * first Poll, which uses the engine without a null check while the job is running.
 */
#include "cli/UpdateJob.h"

#include "cli/TextUtf8.h"
#include "firmware/EmbeddedFirmware.h"
#include "port/DeviceFilter.h"
#include "port/ShortenedWait.h"
#include "port/VelaSonet.h"
#include "update/UpdateEngine.h"
#include "usb/FollowedDevice.h"
#include "usb/Identification.h"
#include "usbport/Factory.h"
#include "usbport/PortUSB.h"
#include "usbport/PortUSBEvent.h"

namespace Cli {

namespace {

constexpr const char* kProgramName = "vela-os-update-cli";
constexpr const char* kAwayText = "ERROR: The Vela Sonet 2 did not come back within 2 minutes of "
                                  "its reboot. Connect it to the same USB port and run update "
                                  "again.";
constexpr const char* kNoContactText =
    "ERROR: The Vela Sonet 2 did not answer within a minute of being chosen.";
constexpr const char* kInUseText =
    "ERROR: The instrument appears to be in use by another application.";

} // namespace

std::chrono::milliseconds AwayDeadline() {
    return std::chrono::milliseconds(
        Holm::Port::ShortenedInTests(kAwayDeadlineVariable, kAwayDeadlineMs));
}

std::chrono::milliseconds ConnectDeadline() {
    return std::chrono::milliseconds(
        Holm::Port::ShortenedInTests(kConnectDeadlineVariable, kConnectDeadlineMs));
}

CUpdateJob::CUpdateJob(Holm::USB::CFactory& factory, const SListedInstrument& instrument,
                       const SCarriedOs& carried, const History::CHistoryFile& history,
                       std::string label)
    : m_factory(factory), m_instrument(instrument), m_carried(carried), m_history(history),
      m_label(std::move(label)) {}

// The window's order: the engine, then the port.
CUpdateJob::~CUpdateJob() {
    // The engine was given the port's raw pointer, so it goes first. After Settle both are already
    // null and these lines do nothing.
    m_engine.reset();
    m_port.reset();
}

void CUpdateJob::Begin(bool skipUpToDate) {
    m_begun = Clock::now();
    if (m_instrument.state != EDeviceState::Ready) {
        // The record does not exist yet, and the problem text below is written straight into it.
        StartRecord();
        const std::string problem =
            m_instrument.problem.empty() ? StateText(m_instrument.state) : m_instrument.problem;
        m_record->AddText(problem, true);
        Settle(EJobOutcome::Failed,
               std::string("ERROR: ") + StateText(m_instrument.state) + ": " + problem,
               std::nullopt);
        return;
    }
    // Only an exact match of version and build counts as up to date, so an instrument with a newer
    // system is updated too. One waiting in its update program is never skipped, even if its
    // numbers match.
    if (skipUpToDate && !m_instrument.InUpdateProgram() &&
        m_instrument.version == m_carried.version && m_instrument.build == m_carried.build) {
        StartRecord();
        Settle(EJobOutcome::UpToDate,
               "already on " + FormatVersionBuild(m_carried.version, m_carried.build),
               History::SVersion{m_instrument.version, m_instrument.build});
        return;
    }
    // This also serves as the failure text if the job fails before any other text has arrived.
    m_stage = "Connecting...";
    m_port = std::make_unique<Holm::Port::CPortUSB>(
        &m_factory, CDeviceFilter(kVelaSonetProductId, kProgramKindMain), this, false,
        Holm::USB::CFollowedDevice(m_instrument.path, m_instrument.serial));
    m_engine = std::make_unique<CUpdateEngine>(this, m_port.get(), this);
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    m_engine->CheckImage(firmware.data, firmware.size);
}

void CUpdateJob::Poll(Clock::time_point now) {
    if (m_outcome != EJobOutcome::Running) {
        return;
    }
    if (m_successSeen) {
        // The version has to be read before Settle destroys the port. If the port has no device
        // information at this moment, the carried version stands in for it.
        const CUSBDeviceInfo* device = m_port->GetDeviceInfo();
        const History::SVersion after{device != nullptr ? device->GetVersion() : m_carried.version,
                                      device != nullptr ? device->GetBuild() : m_carried.build};
        Settle(EJobOutcome::Succeeded, "now on " + FormatVersionBuild(after.version, after.build),
               after);
        return;
    }
    if (m_failureSeen) {
        FailWith(m_lastError.empty() ? m_stage : m_lastError);
        return;
    }
    // Both conditions are needed: the engine has enabled the update and is idle. The return leaves
    // the deadlines to the next poll, which then sees a started job.
    if (!m_started && m_updateEnabled && m_engine->GetState() == CUpdateEngine::Idle) {
        StartUpdate(now);
        return;
    }
    // Before the start, the engine's Failed state is enough to end the job. After it, an engine
    // failure is taken from m_failureSeen alone.
    if (!m_started && m_engine->GetState() == CUpdateEngine::Failed) {
        FailWith(m_lastError.empty() ? m_stage : m_lastError);
        return;
    }
    CheckDeadlines(now);
}

void CUpdateJob::CheckDeadlines(Clock::time_point now) {
    if (!m_started) {
        // Counted from Begin, not from the first poll. At exactly 60000 ms the job still waits; it
        // fails at the first poll after that.
        if (now - m_begun > m_connectDeadline) {
            FailWith(kNoContactText);
        }
        return;
    }
    if (!IsAway()) {
        // Each absence is measured by itself. With the limit of 120 s, an instrument away for 90
        // s, seen back at work by a poll, and away for another 90 s still passes.
        m_awaySince.reset();
        return;
    }
    if (!m_awaySince) {
        m_awaySince = now;
    } else if (now - *m_awaySince > m_awayDeadline) {
        FailWith(kAwayText);
    }
}

// The states in which the engine waits for the instrument to leave for a reboot or come back.
bool CUpdateJob::IsAway() const {
    switch (m_engine->GetState()) {
    case CUpdateEngine::RebootingToUpdateMode:
    case CUpdateEngine::WaitUpdateModeReconnect:
    case CUpdateEngine::Restarting:
    case CUpdateEngine::WaitRestartReconnect:
        return true;
    default:
        return false;
    }
}

void CUpdateJob::StartUpdate(Clock::time_point now) {
    // The flag and the record are set before the engine is called, because ShowText records only
    // when both are there; texts that arrive during the call would otherwise be lost to the
    // history. A refused start sets the failure flag, and the next Poll settles it.
    m_started = true;
    m_startedAt = now;
    StartRecord();
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    if (!m_engine->StartUpdate(firmware.data, firmware.size)) {
        m_failureSeen = true;
    }
}

// Makes a new record in place of any held, so it is called only while there is none. The version
// before the update stays empty unless the instrument was ready and outside its update program.
void CUpdateJob::StartRecord() {
    std::optional<History::SVersion> before;
    if (m_instrument.state == EDeviceState::Ready && !m_instrument.InUpdateProgram()) {
        before = History::SVersion{m_instrument.version, m_instrument.build};
    }
    m_record = std::make_unique<History::CUpdateRecord>(
        m_history, kProgramName,
        History::SInstrument{m_instrument.path, EightBit(m_instrument.serial),
                             EightBit(m_instrument.product)},
        before);
}

void CUpdateJob::Interrupt() {
    if (m_outcome != EJobOutcome::Running) {
        return;
    }
    // The text is chosen before Settle runs, while the engine can still tell how far the update
    // got. A job that already has an outcome keeps it.
    Settle(EJobOutcome::Interrupted,
           InUpdateProgram() ? "left in its update program; run update again to finish it"
                             : "interrupted before its update program was reached",
           std::nullopt);
}

// Once started, the engine's texts went into the record as they came; before, none did, and the
// failure that ends a job that never started is its record's error.
void CUpdateJob::FailWith(const std::string& text) {
    // A text equal to the last error of a started job is already in the record and is not added
    // twice. The deadline texts come from this class, not from the engine, so they are added here.
    const bool recorded = m_record && m_started && text == m_lastError;
    if (!m_record) {
        StartRecord();
    }
    if (!recorded) {
        m_record->AddText(text, true);
    }
    Settle(EJobOutcome::Failed, text, std::nullopt);
}

// The engine and the port go once the outcome is known: the instrument is free again.
void CUpdateJob::Settle(EJobOutcome outcome, const std::string& text,
                        const std::optional<History::SVersion>& after) {
    m_outcome = outcome;
    m_outcomeText = text;
    m_settledAt = Clock::now();
    if (!m_record) {
        StartRecord();
    }
    // Indexed by the value of EJobOutcome, so both orders must match: UpToDate is 3 and picks the
    // fourth entry. A new outcome needs its entry at the same position.
    static const History::EOutcome kRecorded[] = {
        History::EOutcome::Running, History::EOutcome::Succeeded, History::EOutcome::Failed,
        History::EOutcome::UpToDate, History::EOutcome::Interrupted};
    m_record->Finish(kRecorded[static_cast<int>(outcome)], after);
    m_engine.reset();
    m_port.reset();
}

std::string CUpdateJob::Serial() const {
    // The placeholder for an unknown serial becomes an empty string, so callers can test for a
    // missing serial.
    return m_instrument.serial == Holm::USB::kUnknownText ? std::string()
                                                          : Utf8(m_instrument.serial);
}

std::chrono::seconds CUpdateJob::Elapsed(Clock::time_point now) const {
    if (!m_started) {
        return std::chrono::seconds(0);
    }
    // The clock stops at the outcome, so a finished job keeps its time while others go on. Parts
    // of a second are cut off: 1.9 s gives 1.
    const Clock::time_point end = m_outcome == EJobOutcome::Running ? now : m_settledAt;
    return std::chrono::duration_cast<std::chrono::seconds>(end - m_startedAt);
}

bool CUpdateJob::InUpdateProgram() const {
    // Before Begin and after Settle there is no engine, and the state found by the scan answers
    // instead.
    if (m_engine == nullptr) {
        return m_instrument.InUpdateProgram();
    }
    const CUpdateEngine::State state = m_engine->GetState();
    // Once started, every engine state but these three counts as being in the update program, the
    // restart and a failure included.
    return m_instrument.InUpdateProgram() ||
           (m_started && state != CUpdateEngine::AwaitVersion &&
            state != CUpdateEngine::RebootingToUpdateMode && state != CUpdateEngine::Idle);
}

void CUpdateJob::SetProgress(int percent) {
    m_percent = percent;
}

void CUpdateJob::ShowMessage(const wxString& text) {
    ShowText(text);
}

void CUpdateJob::SetStatus(const wxString& text) {
    ShowText(text);
}

void CUpdateJob::ShowText(const wxString& text) {
    const std::string bytes = EightBit(text);
    m_stage = Utf8(text);
    // The check runs on the 8-bit bytes, while the stage and the last error are kept as UTF-8. A
    // later ordinary text replaces the stage but not the last error, which Poll prefers when it
    // fails the job.
    const bool error = History::IsErrorText(bytes);
    if (error) {
        m_lastError = m_stage;
    }
    if (m_record && m_started) {
        m_record->AddText(bytes, error);
    }
}

void CUpdateJob::OnUpdateCompleted() {
    m_successSeen = true;
}

void CUpdateJob::OnUpdateFailed() {
    m_failureSeen = true;
}

void CUpdateJob::OnAccessDenied(Holm::Port::CPortUSBEventEx&) {
    // A denial counts only before the start. Later ones are ignored, and a instrument that stays
    // away is ended by the away deadline.
    if (!m_started) {
        m_lastError = kInUseText;
        m_failureSeen = true;
    }
}

// The event table stands last: the formatter leaves it as written from here on.
// clang-format off
wxBEGIN_EVENT_TABLE(CUpdateJob, wxEvtHandler)
    EVT_PORT_USB_EVENT_EX(Holm::Port::EVT_PORT_USB_ACCESS_DENIED, wxID_ANY,
                          CUpdateJob::OnAccessDenied)
wxEND_EVENT_TABLE()

} // namespace Cli
