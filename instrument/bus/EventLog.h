// One line on standard error for each thing the instrument does, for a person watching it.
#pragma once

#include <chrono>

namespace Instrument {

// Each line starts with the seconds since the log was made: "  12.345 open (read and write)".
// A log that is not enabled writes nothing. Thread: the thread that serves the bus. Errors: none;
// a line that cannot be written is lost.
class CEventLog {
public:
    explicit CEventLog(bool enabled);

    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    bool m_enabled;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace Instrument
