// One instrument's update on the command line: its own port, made for its device path, its own
// engine, whose texts and outcome come here, and its record in the history.
#pragma once

#include "cli/CarriedOs.h"
#include "cli/InstrumentScan.h"
#include "history/UpdateRecord.h"
#include "protocol/Progress.h"
#include "update/UpdateCompletion.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <wx/event.h>

namespace Holm::Port {
class CPortUSB;
class CPortUSBEventEx;
} // namespace Holm::Port
class CUpdateEngine;

namespace Cli {

enum class EJobOutcome { Running, Succeeded, Failed, UpToDate, Interrupted };

// Thread: main; Poll is called from the main loop, never from inside the engine's calls.
// How long an instrument may stay away after a reboot before its update fails (its text says
// two minutes).
constexpr int kAwayDeadlineMs = 120000;
// How long the port may take to open the instrument and read its versions (its text says a
// minute).
constexpr int kConnectDeadlineMs = 60000;
// The names under which a test shortens them in a test build.
constexpr const char* kAwayDeadlineVariable = "VELA_TEST_AWAY_DEADLINE_MS";
constexpr const char* kConnectDeadlineVariable = "VELA_TEST_CONNECT_DEADLINE_MS";
// kAwayDeadlineMs and kConnectDeadlineMs, or the shorter waits a test asked for (see
// ShortenedInTests). Any thread.
std::chrono::milliseconds AwayDeadline();
std::chrono::milliseconds ConnectDeadline();

class CUpdateJob : public wxEvtHandler, public IProgress, public IUpdateCompletion {
public:
    using Clock = std::chrono::steady_clock;

    CUpdateJob(Holm::USB::CFactory& factory, const SListedInstrument& instrument,
               const SCarriedOs& carried, const History::CHistoryFile& history, std::string label);
    ~CUpdateJob() override;
    CUpdateJob(const CUpdateJob&) = delete;
    CUpdateJob& operator=(const CUpdateJob&) = delete;

    // Settles at once what needs no update (up to date, when skipUpToDate) or cannot have one
    // (busy, not permitted); otherwise makes the port and the engine, which connect on their own.
    void Begin(bool skipUpToDate);
    // Starts the update once the engine has read the versions; fails an instrument that does not
    // connect or stays away past its deadline.
    void Poll(Clock::time_point now);
    // The program ends before the outcome: the record says so, and the engine and port go.
    void Interrupt();

    const std::string& Label() const { return m_label; }
    const std::string& Path() const { return m_instrument.path; }
    std::string Serial() const;
    const std::string& Stage() const { return m_stage; }
    int Percent() const { return m_percent; }
    EJobOutcome Outcome() const { return m_outcome; }
    // The outcome's text: the error, or the version the instrument came back with.
    const std::string& OutcomeText() const { return m_outcomeText; }
    // From the update's start to now, or to its outcome once it has one (0 before the start).
    std::chrono::seconds Elapsed(Clock::time_point now) const;
    // Between the reboot into its update program and the restart: left there when interrupted.
    bool InUpdateProgram() const;
    bool HasStarted() const { return m_started; }

    void SetProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void SetStatus(const wxString& text) override;
    void SetOsText(const wxString&) override {}
    void EnableUpdate(bool enable) override { m_updateEnabled = enable; }
    void OnUpdateCompleted() override;
    void OnUpdateFailed() override;

private:
    void StartUpdate(Clock::time_point now);
    void Settle(EJobOutcome outcome, const std::string& text,
                const std::optional<History::SVersion>& after);
    void FailWith(const std::string& text);
    void StartRecord();
    void ShowText(const wxString& text);
    void OnAccessDenied(Holm::Port::CPortUSBEventEx& event);
    void CheckDeadlines(Clock::time_point now);
    bool IsAway() const;

    Holm::USB::CFactory& m_factory;
    const SListedInstrument m_instrument;
    const SCarriedOs m_carried;
    const History::CHistoryFile& m_history;
    std::string m_label;
    std::unique_ptr<Holm::Port::CPortUSB> m_port;
    std::unique_ptr<CUpdateEngine> m_engine;
    std::unique_ptr<History::CUpdateRecord> m_record;
    std::string m_stage;
    std::string m_lastError;
    int m_percent = 0;
    bool m_updateEnabled = false;
    bool m_started = false;
    bool m_successSeen = false;
    bool m_failureSeen = false;
    EJobOutcome m_outcome = EJobOutcome::Running;
    std::string m_outcomeText;
    Clock::time_point m_begun;
    Clock::time_point m_startedAt;
    Clock::time_point m_settledAt;
    std::optional<Clock::time_point> m_awaySince;
    const std::chrono::milliseconds m_awayDeadline = AwayDeadline();
    const std::chrono::milliseconds m_connectDeadline = ConnectDeadline();

    wxDECLARE_EVENT_TABLE();
};

} // namespace Cli
