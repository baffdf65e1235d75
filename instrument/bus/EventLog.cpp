#include "instrument/bus/EventLog.h"

#include <cstdarg>
#include <cstdio>

namespace Instrument {

CEventLog::CEventLog(bool enabled)
    : m_enabled(enabled), m_start(std::chrono::steady_clock::now()) {}

void CEventLog::Line(const char* format, ...) {
    if (!m_enabled) {
        return;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // One write per line, so that lines of several instruments sharing a terminal stay whole.
    fprintf(stderr, "%8.3f %s\n", elapsed.count(), text);
}

} // namespace Instrument
