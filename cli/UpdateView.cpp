/*
 * Writes the jobs' progress in one of three forms: a block of lines redrawn in place, a plain line
 * per change, or one JSON object per line. Show is called at every step of the main loop and
 * compares each job with what m_shown last kept for it, so that unchanged jobs cause little or no
 * output. In the live form, m_liveLines holds how many lines the cursor must go up before the next
 * redraw, so other text has to clear the block first, as Notice does. Once muted, the view writes
 * nothing more.
 */
#include "cli/UpdateView.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace Cli {

namespace {

constexpr int kBarWidth = 20;
constexpr std::size_t kStageWidth = 34;
// The live lines are redrawn at least this often, for the elapsed time.
constexpr auto kRedrawInterval = std::chrono::milliseconds(500);
// A JSON event for progress alone comes every this many percent.
constexpr int kJsonPercentStep = 10;

std::string Fitted(const std::string& text, std::size_t width) {
    // The result always has exactly the given width, which must be at least 3, as the subtraction
    // is unsigned. At width 34, a text of 40 bytes keeps its first 31 and gets three dots.
    std::string fitted = text.size() > width ? text.substr(0, width - 3) + "..." : text;
    return fitted + std::string(width - fitted.size(), ' ');
}

nlohmann::json InstrumentJson(const CUpdateJob& job) {
    return {{"serial", job.Serial()}, {"path", job.Path()}};
}

nlohmann::json OutcomeJson(EJobOutcome outcome) {
    // A running job has null here, so a reader can tell it from every final outcome.
    return outcome == EJobOutcome::Running ? nlohmann::json()
                                           : nlohmann::json(OutcomeName(outcome));
}

} // namespace

const char* OutcomeName(EJobOutcome outcome) {
    switch (outcome) {
    case EJobOutcome::Running:
        return "running";
    case EJobOutcome::Succeeded:
        return "succeeded";
    case EJobOutcome::Failed:
        return "failed";
    case EJobOutcome::UpToDate:
        return "up to date";
    case EJobOutcome::Interrupted:
        return "interrupted";
    }
    // Reached only by a value outside the enumeration. With no default case above, a compiler that
    // checks switches can report a new outcome without a name.
    return "running";
}

void CUpdateView::Show(const std::vector<CUpdateJob*>& jobs, CUpdateJob::Clock::time_point now) {
    if (m_muted) {
        return;
    }
    if (m_mode == EViewMode::Live) {
        ShowLive(jobs, now);
    } else {
        ShowChanges(jobs);
    }
    m_out.flush();
}

std::string CUpdateView::LiveLine(const CUpdateJob& job, CUpdateJob::Clock::time_point now) const {
    const bool running = job.Outcome() == EJobOutcome::Running;
    const std::string stage =
        running ? job.Stage() : std::string(OutcomeName(job.Outcome())) + ": " + job.OutcomeText();
    // Keeps both parts of the bar between 0 and 20; a negative count would become a huge string
    // length. At 47 percent, 9 marks are filled and 11 are dashes, and 125 seconds are shown as
    // 2:05.
    const int percent = std::clamp(job.Percent(), 0, 100);
    const int filled = percent * kBarWidth / 100;
    const long seconds = static_cast<long>(job.Elapsed(now).count());
    char tail[64];
    std::snprintf(tail, sizeof(tail), " [%s%s] %3d%%  %ld:%02ld",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kBarWidth - filled), '-').c_str(), percent,
                  seconds / 60, seconds % 60);
    return job.Label() + "  " + Fitted(stage, kStageWidth) + tail;
}

void CUpdateView::ShowLive(const std::vector<CUpdateJob*>& jobs,
                           CUpdateJob::Clock::time_point now) {
    bool changed = false;
    // Runs through all jobs even after a change is found, so that each one's remembered state is
    // current.
    for (const CUpdateJob* job : jobs) {
        SShown& shown = m_shown[job];
        if (shown.stage != job->Stage() || shown.percent != job->Percent() ||
            shown.outcome != job->Outcome()) {
            shown = {job->Stage(), job->Percent(), job->Outcome()};
            changed = true;
        }
    }
    // With no lines on the screen, as at the start or after a notice, the block is drawn at once,
    // without waiting for a change or the interval.
    if (!changed && now - m_lastDrawn < kRedrawInterval && m_liveLines != 0) {
        return;
    }
    m_lastDrawn = now;
    std::string text;
    // Left out when there are no lines, because terminals take a move by 0 as a move by 1. With
    // three jobs the cursor goes up three lines, and each is erased and written anew.
    if (m_liveLines > 0) {
        text += "\x1b[" + std::to_string(m_liveLines) + "A";
    }
    for (const CUpdateJob* job : jobs) {
        text += "\r\x1b[2K" + LiveLine(*job, now) + "\n";
    }
    m_liveLines = static_cast<int>(jobs.size());
    m_out << text;
}

void CUpdateView::ShowChanges(const std::vector<CUpdateJob*>& jobs) {
    for (const CUpdateJob* job : jobs) {
        SShown& shown = m_shown[job];
        const bool stageChanged = shown.stage != job->Stage() || shown.outcome != job->Outcome();
        // Compares whole tens with the last event written: 19 to 21 is a step, 21 to 29 is not. A
        // fall back to 0 counts as well. In plain lines the percentage alone causes no output.
        const bool percentStep =
            job->Percent() / kJsonPercentStep != shown.percent / kJsonPercentStep;
        if (!stageChanged && !(m_mode == EViewMode::Json && percentStep)) {
            continue;
        }
        shown = {job->Stage(), job->Percent(), job->Outcome()};
        if (m_mode == EViewMode::Lines) {
            if (job->Outcome() == EJobOutcome::Running) {
                m_out << job->Label() << ": " << job->Stage() << "\n";
            } else {
                m_out << job->Label() << ": " << OutcomeName(job->Outcome()) << ": "
                      << job->OutcomeText() << "\n";
            }
            continue;
        }
        const nlohmann::json event = {
            {"instrument", InstrumentJson(*job)},
            {"stage", job->Stage()},
            {"percent", job->Percent()},
            {"text", job->Outcome() == EJobOutcome::Running ? job->Stage() : job->OutcomeText()},
            {"outcome", OutcomeJson(job->Outcome())}};
        // By default the library throws on bytes that are not valid UTF-8; here they are replaced,
        // so an odd device text cannot end the run.
        m_out << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
}

void CUpdateView::ClearLive() {
    if (m_liveLines > 0) {
        m_out << "\x1b[" << m_liveLines << "A\x1b[J";
        // The next drawing then starts below the text that follows, instead of moving up over it.
        m_liveLines = 0;
    }
}

void CUpdateView::Notice(const std::string& text) {
    if (m_muted) {
        return;
    }
    if (m_mode == EViewMode::Json) {
        m_out << nlohmann::json({{"notice", text}}).dump() << "\n";
    } else {
        ClearLive();
        m_out << text << "\n";
    }
    m_out.flush();
}

void CUpdateView::Summary(const std::vector<CUpdateJob*>& jobs, int exitStatus) {
    if (m_muted) {
        return;
    }
    if (m_mode == EViewMode::Json) {
        // Made an array explicitly, so that an empty list would be written as [] and not as null.
        nlohmann::json outcomes = nlohmann::json::array();
        for (const CUpdateJob* job : jobs) {
            outcomes.push_back({{"instrument", InstrumentJson(*job)},
                                {"outcome", OutcomeName(job->Outcome())},
                                {"text", job->OutcomeText()}});
        }
        m_out << nlohmann::json({{"summary", outcomes}, {"exitStatus", exitStatus}})
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
        m_out.flush();
        return;
    }
    // The live block is not cleared here, so its final state stays on the screen above the
    // summary.
    m_out << "Summary:\n";
    for (const CUpdateJob* job : jobs) {
        m_out << "  " << job->Label() << "  " << OutcomeName(job->Outcome()) << ": "
              << job->OutcomeText() << "\n";
    }
    m_out.flush();
}

} // namespace Cli
