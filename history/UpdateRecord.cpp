/*
 * Builds one update's JSON record and saves it after each change. The constructor stores it as
 * running, AddText adds to its lists and Finish closes it. Each save passes the whole record to
 * CHistoryFile under the same id, so its line is replaced rather than repeated, and a later save
 * makes up for one that failed.
 */
#include "history/UpdateRecord.h"

#include "history/Latin1.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace History {

namespace {

// Unique among the records of this process; with the time and the process id among all.
std::string NewRecordId(const std::string& start) {
    // Atomic because records may be made on several threads; the first one gets 1.
    static std::atomic<unsigned> counter{0};
    return start + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

nlohmann::json VersionJson(const std::optional<SVersion>& version) {
    // An unknown version is stored as JSON null, so the key is still there.
    if (!version) {
        return nullptr;
    }
    return {{"version", version->version}, {"build", version->build}};
}

std::string Now() {
    return FormatTime(std::chrono::system_clock::now());
}

} // namespace

const char* OutcomeName(EOutcome outcome) {
    switch (outcome) {
    case EOutcome::Running:
        return "running";
    case EOutcome::Succeeded:
        return "succeeded";
    case EOutcome::Failed:
        return "failed";
    case EOutcome::UpToDate:
        return "up to date";
    case EOutcome::Interrupted:
        return "interrupted";
    }
    // Reached only by a value outside the enumerators.
    return "running";
}

// The first two must open the text, as rfind from position 0 looks nowhere else; the third may
// stand anywhere.
bool IsErrorText(const std::string& text) {
    return text.rfind("ERROR: ", 0) == 0 || text.rfind("Unexpected ", 0) == 0 ||
           text.find("::OnError ") != std::string::npos;
}

std::string FormatTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t seconds = duration_cast<std::chrono::seconds>(sinceEpoch).count();
    // Keeps the part below a second: 1234 ms gives 1 s and 234.
    const auto millis = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// The file is kept by reference and must outlive the record. One reading of the clock serves both
// the id and the start.
CUpdateRecord::CUpdateRecord(const CHistoryFile& file, const std::string& program,
                             const SInstrument& instrument, const std::optional<SVersion>& before)
    : m_file(file) {
    const std::string start = Now();
    m_record = {
        {"id", NewRecordId(start)},
        {"program", program},
        {"pid", getpid()},
        {"start", start},
        {"end", nullptr},
        {"instrument",
         {{"path", Latin1ToUtf8(instrument.path)},
          {"serial", Latin1ToUtf8(instrument.serial)},
          {"product", Latin1ToUtf8(instrument.product)}}},
        {"before", VersionJson(before)},
        {"after", nullptr},
        {"texts", nlohmann::json::array()},
        {"errors", nlohmann::json::array()},
        {"outcome", OutcomeName(EOutcome::Running)},
    };
    Store();
}

void CUpdateRecord::AddText(const std::string& text, bool isError) {
    if (m_finished) {
        return;
    }
    // Built once, so a text in both lists carries the same time.
    const nlohmann::json entry = {{"time", Now()}, {"text", Latin1ToUtf8(text)}};
    m_record["texts"].push_back(entry);
    if (isError) {
        m_record["errors"].push_back(entry);
    }
    Store();
}

void CUpdateRecord::Finish(EOutcome outcome, const std::optional<SVersion>& after) {
    if (m_finished) {
        return;
    }
    // Set before storing, so the record is closed even when the write fails.
    m_finished = true;
    m_record["end"] = Now();
    m_record["after"] = VersionJson(after);
    m_record["outcome"] = OutcomeName(outcome);
    Store();
}

void CUpdateRecord::Store() {
    std::string reason;
    if (!m_file.Store(m_record, reason)) {
        // A later success does not clear this, so an earlier problem stays visible.
        m_writeProblem = reason;
    }
}

} // namespace History
