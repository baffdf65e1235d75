/*
 * Prints update records, held as JSON, as lines for people. PrintHistory walks the records in the
 * order given, and small helpers turn each field into text, with a substitute where a field is
 * missing.
 */
#include "cli/HistoryView.h"

#include "cli/CarriedOs.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace Cli {

namespace {

// A missing key and a value that is not a string both give "", so callers can print the result
// unchecked.
std::string Text(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

std::string Version(const nlohmann::json& version) {
    // A record without this version, or with null for it, shows "?".
    if (!version.is_object()) {
        return "?";
    }
    return FormatVersionBuild(version.value("version", 0), version.value("build", 0));
}

// A record still marked running belongs to a program that is running now or that ended first.
bool IsRunningNow(const nlohmann::json& record) {
    const pid_t pid = record.value("pid", 0);
    // Signal 0 delivers nothing and just tests whether the process exists; EPERM means it does but
    // belongs to another user. The test for pid > 0 matters because kill(0, ...) addresses the
    // caller's own process group and would succeed.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

std::string Outcome(const nlohmann::json& record) {
    const std::string outcome = Text(record, "outcome");
    if (outcome == "running" && !IsRunningNow(record)) {
        return "ended without an outcome";
    }
    return outcome;
}

// "2026-12-15T21:50:02.123Z" as "2026-12-15 21:50:02 UTC".
std::string When(const std::string& time) {
    // Nineteen characters reach the end of the seconds: 0 to 9 are the date, 11 to 18 the time.
    // Shorter text, such as the "" of a missing start, passes unchanged.
    return time.size() >= 19 ? time.substr(0, 10) + " " + time.substr(11, 8) + " UTC" : time;
}

} // namespace

void PrintHistory(std::ostream& out, const std::vector<nlohmann::json>& records) {
    if (records.empty()) {
        out << "No update recorded yet.\n";
        return;
    }
    for (const nlohmann::json& record : records) {
        const nlohmann::json instrument = record.value("instrument", nlohmann::json::object());
        std::string serial = Text(instrument, "serial");
        out << When(Text(record, "start")) << "  " << (serial.empty() ? "(no serial)" : serial)
            << "  " << Text(instrument, "path") << "  "
            << Version(record.value("before", nlohmann::json())) << " -> "
            << Version(record.value("after", nlohmann::json())) << "  " << Outcome(record) << "  ("
            << Text(record, "program") << ")\n";
        // Just the last error is shown, and nothing if the list is empty.
        const nlohmann::json errors = record.value("errors", nlohmann::json::array());
        if (!errors.empty() && errors.back().is_object()) {
            out << "    " << Text(errors.back(), "text") << "\n";
        }
    }
}

} // namespace Cli
