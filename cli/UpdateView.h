// What the update command shows while it works: live lines redrawn in place on a terminal, one
// line per stage change otherwise, or JSON Lines events; a summary at the end.
#pragma once

#include "cli/UpdateJob.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Cli {

enum class EViewMode { Live, Lines, Json };

// Thread: main.
class CUpdateView {
public:
    CUpdateView(std::ostream& out, EViewMode mode) : m_out(out), m_mode(mode) {}

    // Shows what changed since the last call (the live lines also as time passes).
    void Show(const std::vector<CUpdateJob*>& jobs, CUpdateJob::Clock::time_point now);
    // A message of the program's own, above the live lines.
    void Notice(const std::string& text);
    // Each instrument's outcome, with the exit status.
    void Summary(const std::vector<CUpdateJob*>& jobs, int exitStatus);
    // The terminal has gone (SIGHUP): nothing more is written.
    void Mute() { m_muted = true; }

private:
    struct SShown {
        std::string stage;
        int percent = -1;
        EJobOutcome outcome = EJobOutcome::Running;
    };

    void ShowLive(const std::vector<CUpdateJob*>& jobs, CUpdateJob::Clock::time_point now);
    void ShowChanges(const std::vector<CUpdateJob*>& jobs);
    void ClearLive();
    std::string LiveLine(const CUpdateJob& job, CUpdateJob::Clock::time_point now) const;

    std::ostream& m_out;
    EViewMode m_mode;
    bool m_muted = false;
    int m_liveLines = 0;
    CUpdateJob::Clock::time_point m_lastDrawn{};
    std::map<const CUpdateJob*, SShown> m_shown;
};

// "succeeded", "failed", "up to date", "interrupted".
const char* OutcomeName(EJobOutcome outcome);

} // namespace Cli
