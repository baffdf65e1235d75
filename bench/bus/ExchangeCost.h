// What one exchange between two processes costs on this machine at the least: a byte sent to a
// process that sleeps in its receive and a byte back, with this process sleeping in its own
// receive meanwhile. Any host that waits for its instrument's answers pays this for each answer
// that arrives on its own, whatever its threads; it sets a floor under the bus benchmarks.
#pragma once

namespace VelaBench {

struct SExchangeCost {
    double cpuSeconds = 0;  // this process's CPU time per exchange
    double wallSeconds = 0; // the round trip's wall time
};

// Measures it over count exchanges with a child process on a socket pair; none measured (zeros)
// when the pair or the child cannot be made. Call before any thread starts: it forks.
// Thread: main. Errors: none.
SExchangeCost MeasureExchangeCost(int count);

} // namespace VelaBench
