// The signals the update command acts on, counted by their handlers and taken by the main loop.
#pragma once

namespace Cli {

struct SSignals {
    int interrupts = 0;     // Ctrl-C (SIGINT)
    bool terminate = false; // SIGTERM
    bool hangUp = false;    // SIGHUP: the terminal has gone
};

// Counts SIGINT, SIGTERM and SIGHUP from now on; SIGPIPE is ignored, so that a closed output
// ends no update. Thread: main, before the transport starts its threads.
void InstallSignalHandlers();
// The signals since the last call. Thread: main.
SSignals TakeSignals();

} // namespace Cli
