/*
 * Turns signals into flags for the main code to collect: the handler touches nothing but atomics,
 * and TakeSignals reads and clears them.
 */
#include "cli/Signals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace Cli {

namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> terminate{false};
std::atomic<bool> hangUp{false};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler touches it");

void OnSignal(int signal) {
    if (signal == SIGINT) {
        interrupts.fetch_add(1);
    } else if (signal == SIGTERM) {
        terminate.store(true);
    } else if (signal == SIGHUP) {
        hangUp.store(true);
    }
}

} // namespace

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // Writing to a closed pipe then returns an error instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
}

SSignals TakeSignals() {
    SSignals taken;
    // Reading and clearing in one step loses no signal that arrives in between.
    taken.interrupts = interrupts.exchange(0);
    taken.terminate = terminate.exchange(false);
    taken.hangUp = hangUp.exchange(false);
    return taken;
}

} // namespace Cli
