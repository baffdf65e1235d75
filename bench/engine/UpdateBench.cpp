// A whole update of the embedded container, in process: the update engine on the host end of a
// loopback link, the virtual instrument (with its text display) on the other end. Timed from the
// plug-in to the success notice: connect, version queries, reboot into the update program,
// display, erase, transfer, restart and the check of the new version. After each update a memcpy
// of the same bytes is timed in the cache; the counters give the update's time per byte, its
// ratio to memcpy (with and without the transfer client's real-time pause after erasing) and the
// share of the time that pause takes. A run whose update does not succeed fails the program.
#include "firmware/EmbeddedFirmware.h"
#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"
#include "protocol/Progress.h"
#include "update/UpdateCompletion.h"
#include "update/UpdateEngine.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The report that follows the transfer client's pause after its last erase.
constexpr const char* kSendingText = "Sending update...";
// Copies of the container timed after each update.
constexpr int kTimedCopies = 10;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the engine's success notices, which reach the application object. Thread: main.
class CBenchApp : public wxAppConsole, public IUpdateCompletion {
public:
    void OnUpdateCompleted() override { ++completed; }
    // A failed update shows in the count of completed ones.
    void OnUpdateFailed() override {}
    int Completed() const { return completed; }

private:
    int completed = 0;
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(CBenchApp);

namespace {

// The window as the engine sees it, shown nothing; it times the pause after erasing: from the
// last progress report before the transfer begins to the report that it begins. Thread: main.
class CPauseClock : public IProgress {
public:
    void SetProgress(int) override { lastProgress = Clock::now(); }
    void ShowMessage(const wxString& text) override {
        if (text == kSendingText) {
            pauseSeconds += SecondsSince(lastProgress);
        }
    }
    void SetStatus(const wxString&) override {}
    void SetOsText(const wxString&) override {}
    void EnableUpdate(bool) override {}

    double PauseSeconds() const { return pauseSeconds; }

private:
    Clock::time_point lastProgress;
    double pauseSeconds = 0;
};

// One instrument on OS 118/214 and one engine carrying the embedded container. Thread: main.
class CUpdateRun {
public:
    explicit CUpdateRun(const SEmbeddedFirmware& firmware) : firmware(firmware) {
        engine.CheckImage(firmware.data, firmware.size);
    }

    // Plugs the instrument in and runs the update to its end; returns the seconds it took.
    double Run() {
        const Clock::time_point start = Clock::now();
        instrument.Plug();
        link.DeliverAll();
        engine.StartUpdate(firmware.data, firmware.size);
        do {
            link.DeliverAll();
        } while (instrument.CompleteReboot());
        return SecondsSince(start);
    }

    double PauseSeconds() const { return progress.PauseSeconds(); }

private:
    SEmbeddedFirmware firmware;
    Tarn::Port::CLoopbackLink link;
    Instrument::CVirtualInstrument instrument{link, Instrument::SInstrumentConfig{}};
    CPauseClock progress;
    CUpdateEngine engine{&progress, &link.Host()};
};

// The mean time of one copy once the bytes are in the cache, as memcpy is measured on its own.
double TimeMemcpy(const SEmbeddedFirmware& firmware, std::vector<std::uint8_t>& copy) {
    std::memcpy(copy.data(), firmware.data, firmware.size);
    benchmark::ClobberMemory();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kTimedCopies; ++i) {
        std::memcpy(copy.data(), firmware.data, firmware.size);
        benchmark::ClobberMemory();
    }
    return SecondsSince(start) / kTimedCopies;
}

struct STotals {
    double update = 0;
    double memcpy = 0;
    double pause = 0;
};

void ReportCounters(benchmark::State& state, const STotals& totals, std::uint32_t size) {
    const auto bytes = static_cast<double>(state.iterations()) * size;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ns_per_byte"] = totals.update * 1e9 / bytes;
    state.counters["vs_memcpy"] = totals.update / totals.memcpy;
    state.counters["pause_share"] = totals.pause / totals.update;
    state.counters["vs_memcpy_no_pause"] = (totals.update - totals.pause) / totals.memcpy;
}

// Fails the run when an update did not end in the engine's success notice.
void WholeUpdate(benchmark::State& state) {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    std::vector<std::uint8_t> copy(firmware.size);
    STotals totals;
    for (auto _ : state) {
        const int completed = wxGetApp().Completed();
        CUpdateRun run(firmware);
        const double seconds = run.Run();
        if (wxGetApp().Completed() != completed + 1) {
            state.SkipWithError("the update did not end in success");
            return;
        }
        state.SetIterationTime(seconds);
        totals.update += seconds;
        totals.pause += run.PauseSeconds();
        totals.memcpy += TimeMemcpy(firmware, copy);
    }
    ReportCounters(state, totals, firmware.size);
}

// Keeps whether any run failed, for the exit code.
class CFailureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            failed = failed || run.error_occurred;
        }
    }

    bool Failed() const { return failed; }

private:
    bool failed = false;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        return 1;
    }
    benchmark::RegisterBenchmark("WholeUpdateOfEmbeddedContainer", WholeUpdate)
        ->UseManualTime()
        ->MinTime(2.0)
        ->Unit(benchmark::kMillisecond);
    CFailureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
