// SetThreadExecutionState on POSIX: the system-required state is held as a logind sleep inhibitor
// lock, taken when the state begins and released when it is withdrawn.
#include "platform/Win32.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

constexpr EXECUTION_STATE kKnownFlags = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
constexpr std::uint64_t kBusTimeoutUsec = 2'000'000;

// Asks logind for a "sleep" lock in "block" mode; returns the lock's descriptor, or -1 when there
// is no system bus or logind refuses. Closing the descriptor releases the lock.
int TakeSleepInhibitor() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return -1;
    }
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    int lock = -1;
    // Called from the Update button: a bus that does not answer must not hold the window long.
    if (sd_bus_message_new_method_call(bus, &request, "org.freedesktop.login1",
                                       "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "Inhibit") >= 0 &&
        sd_bus_message_append(request, "ssss", "sleep", "Vela OS Update",
                              "An operating system update is being installed", "block") >= 0 &&
        sd_bus_call(bus, request, kBusTimeoutUsec, nullptr, &reply) >= 0) {
        int borrowed = -1;
        if (sd_bus_message_read(reply, "h", &borrowed) >= 0) {
            lock = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    sd_bus_flush_close_unref(bus);
    return lock;
}

// One thread's execution state; the lock goes with the thread, as the state does on Windows.
class CThreadExecutionState {
public:
    ~CThreadExecutionState() { ReleaseLock(); }

    EXECUTION_STATE Set(EXECUTION_STATE flags) {
        const EXECUTION_STATE previous = state;
        if ((flags & ES_CONTINUOUS) == 0) {
            return previous;
        }
        state = flags;
        if ((flags & ES_SYSTEM_REQUIRED) != 0) {
            if (lock < 0) {
                lock = TakeSleepInhibitor();
            }
        } else {
            ReleaseLock();
        }
        return previous;
    }

private:
    void ReleaseLock() {
        if (lock >= 0) {
            close(lock);
            lock = -1;
        }
    }

    EXECUTION_STATE state = ES_CONTINUOUS;
    int lock = -1;
};

} // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    if ((flags & ~kKnownFlags) != 0) {
        return 0;
    }
    thread_local CThreadExecutionState threadState;
    return threadState.Set(flags);
}
