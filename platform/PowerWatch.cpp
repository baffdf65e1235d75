/*
 * Relays logind's PrepareForSleep signal to a callback from one dedicated thread. The constructor
 * starts that thread, which opens the system bus, then alternates between dispatching queued
 * messages and sleeping in poll. The destructor wakes it through an eventfd that shares the poll
 * with the bus.
 */
#include "platform/PowerWatch.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace Platform {

namespace {

int OnPrepareForSleep(sd_bus_message* message, void* user, sd_bus_error* error) {
    (void)error;
    // sd-bus stores a "b" value in an int; a bool here would be overrun.
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) >= 0) {
        (*static_cast<std::function<void(bool)>*>(user))(sleeping != 0);
    }
    return 0;
}

// Milliseconds until the bus wants attention again, for poll.
int BusTimeout(sd_bus* bus) {
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(bus, &usec) < 0 || usec == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                                  static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    // The deadline is absolute monotonic time. Rounding up keeps poll from waking early and
    // spinning: 1500 us left gives 2 ms.
    return usec <= nowUsec ? 0 : static_cast<int>((usec - nowUsec + 999) / 1000);
}

} // namespace

// The thread member is declared last, so announce and stop are ready before Run uses them.
CPowerWatch::CPowerWatch(std::function<void(bool)> announcer)
    : announce(std::move(announcer)), stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread([this] { Run(); }) {}

CPowerWatch::~CPowerWatch() {
    // Run never reads the eventfd, so a stop written before it reaches poll still ends the loop.
    const std::uint64_t one = 1;
    if (write(stop, &one, sizeof(one)) == sizeof(one)) {
        thread.join();
    } else {
        thread.detach();
    }
    close(stop);
}

void CPowerWatch::Run() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return;
    }
    if (sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", OnPrepareForSleep,
                            &announce) >= 0) {
        for (;;) {
            // Messages already read into the bus's queue would not wake poll, so they are drained
            // first.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            pollfd waiting[2] = {
                {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                {stop, POLLIN, 0}};
            if (poll(waiting, 2, BusTimeout(bus)) < 0 || waiting[1].revents != 0 ||
                waiting[0].fd < 0) {
                break;
            }
        }
    }
    sd_bus_flush_close_unref(bus);
}

} // namespace Platform
