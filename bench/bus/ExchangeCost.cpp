/*
 * Forks a child that echoes single bytes over a socket pair and averages the parent's cost over
 * its round trips. A run cut short returns zeros rather than an average over fewer exchanges.
 */
#include "bench/bus/ExchangeCost.h"

#include "bench/bus/ProcessFigures.h"

#include <chrono>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VelaBench {

namespace {

// The child's part: answers every byte until the pair closes.
[[noreturn]] void Echo(int fd) {
    char byte = 0;
    while (read(fd, &byte, 1) == 1 && write(fd, &byte, 1) == 1) {
    }
    // Skips the exit handlers and buffered output inherited from the parent.
    _exit(0);
}

} // namespace

SExchangeCost MeasureExchangeCost(int count) {
    int pair[2];
    if (count <= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        // A copy left open here would keep the child's own read from ever seeing the end.
        close(pair[0]);
        Echo(pair[1]);
    }
    close(pair[1]);
    SExchangeCost cost;
    if (child > 0) {
        const double cpuBefore = SampleProcess().cpuSeconds;
        const auto start = std::chrono::steady_clock::now();
        char byte = 1;
        int done = 0;
        while (done < count && write(pair[0], &byte, 1) == 1 && read(pair[0], &byte, 1) == 1) {
            ++done;
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        if (done == count) {
            cost.cpuSeconds = (SampleProcess().cpuSeconds - cpuBefore) / count;
            cost.wallSeconds = wall.count() / count;
        }
    }
    // Must precede waitpid: this close ends the child's read and lets it exit.
    close(pair[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return cost;
}

} // namespace VelaBench
