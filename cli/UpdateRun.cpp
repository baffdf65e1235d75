/*
 * Turns the update command into one job per chosen instrument and runs all of them from a single
 * loop on the main thread. The scan's list is narrowed to the chosen instruments, which get labels
 * and jobs; after every job has begun, each step takes the signals, polls the jobs and refreshes
 * the view. The loop ends when no job is running or the user has stopped the run, and the outcomes
 * then give the exit status and the summary. RunUpdate owns the jobs, and the helpers work on
 * plain pointers to them in the same order.
 */
#include "cli/UpdateRun.h"

#include "cli/CarriedOs.h"
#include "cli/CommandLoop.h"
#include "cli/Signals.h"
#include "cli/TextUtf8.h"
#include "cli/UpdateJob.h"
#include "cli/UpdateView.h"
#include "history/HistoryFile.h"

#include <algorithm>
#include <set>
#include <unistd.h>

namespace Cli {

namespace {

// A second Ctrl-C within this time ends the program.
constexpr auto kSecondInterruptWindow = std::chrono::seconds(5);
// Far longer than any update: 8760 hours. The loop is meant to end through its step's result, not
// through this limit.
constexpr auto kForever = std::chrono::hours(24 * 365);

constexpr const char* kFirstInterruptText =
    "Update is in progress. Stopping now leaves an instrument in its update program: it "
    "works again only after an update. The updates go on; press Ctrl-C again within 5 seconds "
    "to stop anyway.";

std::string Describe(const SListedInstrument& instrument) {
    return "  " + instrument.path + "  " + Utf8(instrument.serial) + "  " + ProgramText(instrument);
}

// Each entry begins with a line break, so the list can be put straight after a sentence that ends
// in a colon.
std::string DescribeAll(const std::vector<SListedInstrument>& instruments) {
    std::string text;
    for (const SListedInstrument& instrument : instruments) {
        text += "\n" + Describe(instrument);
    }
    return text;
}

// Under --all a device that cannot be identified may be a Vela Sonet 2: it is reported.
bool MayBeVelaSonet(const SListedInstrument& instrument) {
    return instrument.IsVelaSonet() || instrument.state == EDeviceState::InUse ||
           instrument.state == EDeviceState::NotPermitted;
}

std::optional<SListedInstrument> FindByPathOrSerial(const std::string& device,
                                                    const std::vector<SListedInstrument>& sonets,
                                                    std::string& problem) {
    // All matches are collected instead of stopping at the first, because two instruments can
    // report the same serial, and updating just one of them would be a guess. The problem text is
    // set only when nothing is returned.
    std::vector<SListedInstrument> found;
    for (const SListedInstrument& instrument : sonets) {
        if (instrument.path == device || Utf8(instrument.serial) == device) {
            found.push_back(instrument);
        }
    }
    if (found.size() == 1) {
        return found.front();
    }
    problem = found.empty() ? "no Vela Sonet 2 has the serial or path " + device
                            : "the serial " + device + " names " + std::to_string(found.size()) +
                                  " instruments; name each by its path:" + DescribeAll(found);
    return std::nullopt;
}

// Each job's label: its serial, or its path where serials are missing or shared.
std::vector<std::string> Labels(const std::vector<SListedInstrument>& chosen) {
    std::multiset<std::string> serials;
    for (const SListedInstrument& instrument : chosen) {
        serials.insert(Utf8(instrument.serial));
    }
    std::vector<std::string> labels;
    for (const SListedInstrument& instrument : chosen) {
        const std::string serial = Utf8(instrument.serial);
        // With the serials A, A and B, the third instrument is labelled B and the first two by
        // their paths, so no two labels stand for the same serial.
        const bool unique = !serial.empty() && serial != "(unknown)" && serials.count(serial) == 1;
        labels.push_back(unique ? serial : instrument.path);
    }
    // The result is dereferenced at once, so the list must not be empty; ChooseInstruments returns
    // no empty list. The longest label sets the width, and the padding below keeps the columns of
    // the output aligned.
    const std::size_t width = std::max_element(labels.begin(), labels.end(),
                                               [](const std::string& a, const std::string& b) {
                                                   return a.size() < b.size();
                                               })
                                  ->size();
    for (std::string& label : labels) {
        label.resize(width, ' ');
    }
    return labels;
}

int ExitStatus(const std::vector<CUpdateJob*>& jobs) {
    const bool allGood = std::all_of(jobs.begin(), jobs.end(), [](const CUpdateJob* job) {
        // An interrupted or still running job counts against the run just as a failed one does.
        return job->Outcome() == EJobOutcome::Succeeded || job->Outcome() == EJobOutcome::UpToDate;
    });
    return allGood ? kExitSuccess : kExitFailed;
}

bool AllSettled(const std::vector<CUpdateJob*>& jobs) {
    return std::none_of(jobs.begin(), jobs.end(), [](const CUpdateJob* job) {
        return job->Outcome() == EJobOutcome::Running;
    });
}

// The lines said when the program stops before every outcome.
std::string StopText(const std::vector<CUpdateJob*>& jobs) {
    std::string text = "Stopped.";
    std::string left;
    for (const CUpdateJob* job : jobs) {
        // Only running jobs are looked at, so this must be called before the jobs are interrupted.
        if (job->Outcome() == EJobOutcome::Running && job->InUpdateProgram()) {
            left += "\n  " + job->Label() + "  " + job->Path();
        }
    }
    if (!left.empty()) {
        text += " Left in their update program:" + left +
                "\nRun vela-os-update-cli update again to finish them.";
    }
    return text;
}

// The main loop's step: signals, the jobs' progress, the view. True when the run is over.
class CRunState {
public:
    CRunState(std::vector<CUpdateJob*> jobs, CUpdateView& view)
        : m_jobs(std::move(jobs)), m_view(view) {}

    bool Step() {
        // One time for the whole step, so that signals, deadlines and elapsed times are judged at
        // the same moment.
        const auto now = CUpdateJob::Clock::now();
        // Signals come before the polling: once the run is stopped, no job is polled again and
        // none can start an update.
        TakeSignals(now);
        if (m_stopped) {
            return true;
        }
        for (CUpdateJob* job : m_jobs) {
            job->Poll(now);
        }
        // Shown before the check for the end, so the last outcomes still reach the view.
        m_view.Show(m_jobs, now);
        return AllSettled(m_jobs);
    }

    bool Stopped() const { return m_stopped; }

private:
    void TakeSignals(CUpdateJob::Clock::time_point now) {
        const SSignals signals = Cli::TakeSignals();
        // Muting comes first, so that no notice below is written to a terminal that has gone. The
        // updates themselves continue.
        if (signals.hangUp) {
            m_view.Mute();
        }
        bool stop = signals.terminate;
        // Presses are handled one by one, since two may arrive within one step: the first opens
        // the window and the second, 0 s later, stops the run. Presses at 0 s and 6 s only warn
        // twice, but the second opens a new window, so another at 10 s stops. SIGTERM needs no
        // second signal.
        for (int i = 0; i < signals.interrupts; ++i) {
            if (m_firstInterrupt && now - *m_firstInterrupt <= kSecondInterruptWindow) {
                stop = true;
            } else {
                m_firstInterrupt = now;
                m_view.Notice(kFirstInterruptText);
            }
        }
        if (stop) {
            // The text has to be made first: Interrupt settles the jobs, and StopText would then
            // find none running.
            m_view.Notice(StopText(m_jobs));
            for (CUpdateJob* job : m_jobs) {
                job->Interrupt();
            }
            m_stopped = true;
        }
    }

    std::vector<CUpdateJob*> m_jobs;
    CUpdateView& m_view;
    std::optional<CUpdateJob::Clock::time_point> m_firstInterrupt;
    bool m_stopped = false;
};

EViewMode ChooseMode(const SCommand& command) {
    // JSON wins even on a terminal. Otherwise the live view, which moves the cursor, is used only
    // when standard output is a terminal; a pipe or a file gets plain lines.
    if (command.json) {
        return EViewMode::Json;
    }
    return isatty(STDOUT_FILENO) ? EViewMode::Live : EViewMode::Lines;
}

} // namespace

std::optional<std::vector<SListedInstrument>>
ChooseInstruments(const SCommand& command, const std::vector<SListedInstrument>& listed,
                  std::string& problem) {
    std::vector<SListedInstrument> sonets;
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(sonets),
                 [](const SListedInstrument& instrument) { return instrument.IsVelaSonet(); });
    std::vector<SListedInstrument> chosen;
    if (command.all) {
        // Taken from the full list, not from the identified ones, so that a busy or forbidden
        // device gets a job too. Begin fails that job at once, and the exit status shows it.
        std::copy_if(listed.begin(), listed.end(), std::back_inserter(chosen), MayBeVelaSonet);
    } else if (!command.devices.empty()) {
        for (const std::string& device : command.devices) {
            const std::optional<SListedInstrument> found =
                FindByPathOrSerial(device, sonets, problem);
            // One name that cannot be resolved ends the whole command before any instrument is
            // touched.
            if (!found) {
                return std::nullopt;
            }
            // An instrument named twice, say once by serial and once by path, gets one job; two
            // jobs would compete for the same device.
            if (std::none_of(chosen.begin(), chosen.end(),
                             [&](const SListedInstrument& c) { return c.path == found->path; })) {
                chosen.push_back(*found);
            }
        }
    } else if (sonets.size() > 1) {
        problem = "several Vela Sonet 2 are connected; name those to update, or use --all:" +
                  DescribeAll(sonets);
        return std::nullopt;
    } else {
        chosen = sonets;
    }
    if (chosen.empty()) {
        problem = "no Vela Sonet 2 found";
        return std::nullopt;
    }
    return chosen;
}

int RunUpdate(const SCommand& command, std::ostream& out, std::ostream& err) {
    InstallSignalHandlers();
    CCommandLoop loop;
    CInstrumentScan scan;
    if (!scan.AwaitFirstScan(loop)) {
        err << "vela-os-update-cli: the device scan did not finish\n";
        return kExitFailed;
    }
    std::string problem;
    const std::optional<std::vector<SListedInstrument>> chosen =
        ChooseInstruments(command, scan.Instruments(), problem);
    if (!chosen) {
        err << "vela-os-update-cli: " << problem << "\n";
        return kExitUsage;
    }
    const SCarriedOs carried = ReadCarriedOs();
    const History::CHistoryFile history(History::DefaultHistoryDirectory());
    const std::vector<std::string> labels = Labels(*chosen);
    // Declared after the scan and the history, so the jobs are destroyed before the factory and
    // the history file they refer to.
    std::vector<std::unique_ptr<CUpdateJob>> owned;
    std::vector<CUpdateJob*> jobs;
    for (std::size_t i = 0; i < chosen->size(); ++i) {
        owned.push_back(std::make_unique<CUpdateJob>(scan.Factory(), (*chosen)[i], carried, history,
                                                     labels[i]));
        jobs.push_back(owned.back().get());
    }
    for (CUpdateJob* job : jobs) {
        // Only --all skips instruments that are already up to date. One that was named, or is the
        // only one connected, is updated again even if it has the carried version.
        job->Begin(command.all);
    }
    CUpdateView view(out, ChooseMode(command));
    CRunState state(jobs, view);
    loop.RunUntil([&state] { return state.Step(); }, kForever);
    const int status = ExitStatus(jobs);
    view.Summary(jobs, status);
    return status;
}

} // namespace Cli
