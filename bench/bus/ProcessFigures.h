// What this process uses, read from the kernel: for a soak that must stay flat and for the host's
// share of an update's cost.
#pragma once

#include <cstdint>

namespace VelaBench {

struct SProcessFigures {
    double cpuSeconds = 0;  // user and system time of every thread so far
    int64_t switches = 0;   // voluntary and involuntary context switches so far
    int64_t residentKb = 0; // resident memory now
    int descriptors = 0;    // open file descriptors now
    int threads = 0;        // threads now
};

// Reads them for this process. Thread: any. Errors: a figure the kernel does not give stays 0.
SProcessFigures SampleProcess();

} // namespace VelaBench
