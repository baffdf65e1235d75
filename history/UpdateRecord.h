// One update's record in the history, written when the update starts and again as it goes, so
// that a crash or an interrupted update still leaves what happened until then.
#pragma once

#include "history/HistoryFile.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace History {

// Texts given here are the toolkit's 8-bit strings (Latin-1); they are stored as UTF-8.
struct SInstrument {
    std::string path;
    std::string serial;
    std::string product;
};

struct SVersion {
    std::uint16_t version = 0;
    std::uint16_t build = 0;
};

// How an update ended. Running stays in the file of an update whose program ended first.
enum class EOutcome { Running, Succeeded, Failed, UpToDate, Interrupted };

// The outcome's name in the file.
const char* OutcomeName(EOutcome outcome);

// Thread: the thread that made it. Errors: a record that cannot be stored keeps its reason in
// WriteProblem (the last one) and goes on; the update never waits for the history.
class CUpdateRecord {
public:
    // Stores the record of an update that starts now, from the program named.
    CUpdateRecord(const CHistoryFile& file, const std::string& program,
                  const SInstrument& instrument, const std::optional<SVersion>& before);

    // A status text, with the time it was shown; error texts also go to the record's errors.
    void AddText(const std::string& text, bool isError);
    // The outcome, with the version and build the instrument came back with when known. Later
    // calls change nothing.
    void Finish(EOutcome outcome, const std::optional<SVersion>& after);
    bool IsFinished() const { return m_finished; }

    const nlohmann::json& Json() const { return m_record; }
    const std::string& WriteProblem() const { return m_writeProblem; }

private:
    void Store();

    const CHistoryFile& m_file;
    nlohmann::json m_record;
    bool m_finished = false;
    std::string m_writeProblem;
};

// Whether a status text reports a failure: an error, a protocol's error, an unexpected event.
bool IsErrorText(const std::string& text);

// UTC with milliseconds, as 2026-12-15T21:50:02.123Z.
std::string FormatTime(std::chrono::system_clock::time_point time);

} // namespace History
