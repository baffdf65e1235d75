// vela-update-loop: whole updates, one after another, of one vela-instrument process on a private
// virtual bus by the tool's USB objects in this process, as the window wires them. The instrument
// on the new operating system is simply updated again.
//
//   vela-update-loop [--updates N] [--profile instant|full-speed|high-speed]
//
// One line per update: its wall time (press of Update to the success notice), the transfer phase
// ("Sending update..." to "Restarting..."), the instrument's own modelled time for the update
// (from its event lines), this process's CPU time, context switches and arrivals of data during
// the update, and its resident memory, open descriptors and threads after it. Then the means over
// the updates after the first (a warm-up, left out; its figures are shown), what one exchange
// between two processes costs on this machine (measured first), and the ratios: the container's
// bytes per second in the transfer phase over the link rate, the CPU time over the link time of
// the container's bytes, the floor under that CPU time (one exchange's CPU time per arrival) over
// the same link time, the wall time over the modelled time. Exit status 0 when every update
// succeeded and the instrument process reported no sanitizer error; 1 otherwise; 2 for a bad
// command line.
#include "bench/bus/ArrivalCount.h"
#include "bench/bus/ExchangeCost.h"
#include "bench/bus/InstrumentLog.h"
#include "bench/bus/ProcessFigures.h"
#include "firmware/EmbeddedFirmware.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HeadlessTool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <wx/init.h>

namespace {

using Clock = std::chrono::steady_clock;
using VelaBench::SProcessFigures;

constexpr const char* kSendingText = "Sending update...";
constexpr const char* kRestartingText = "Restarting...";
constexpr const char* kFirstOsText = "Your current OS is v1.18.";
constexpr auto kUpdateTimeout = std::chrono::seconds(120);
constexpr int kBadCommandLine = 2;
// Enough exchanges for a steady mean; about half a second.
constexpr int kExchanges = 20000;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The headless tool that notes when it showed each text. Thread: main.
class CTimedTool : public VelaTest::CHeadlessTool {
public:
    void ShowMessage(const wxString& text) override {
        Note(text);
        CHeadlessTool::ShowMessage(text);
    }
    void SetStatus(const wxString& text) override {
        Note(text);
        CHeadlessTool::SetStatus(text);
    }
    // When the text was last shown; the epoch when never.
    Clock::time_point ShownAt(const wxString& text) const {
        const auto found = shown.find(text);
        return found == shown.end() ? Clock::time_point() : found->second;
    }
    Clock::time_point LastShownAt() const { return last; }

private:
    void Note(const wxString& text) {
        last = Clock::now();
        shown[text] = last;
    }

    std::map<wxString, Clock::time_point> shown;
    Clock::time_point last;
};

struct SOptions {
    int updates = 1;
    std::string profile = "instant";
};

struct SUpdate {
    double wall = 0;
    double transfer = 0;
    double modelled = 0;
    double cpu = 0;
    int64_t switches = 0;
    int64_t arrivals = 0;
    SProcessFigures after;
};

std::optional<SOptions> ParseOptions(int argc, char** argv) {
    SOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--updates") {
            options.updates = std::atoi(argv[i + 1]);
        } else if (name == "--profile") {
            options.profile = argv[i + 1];
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.updates < 1) {
        return std::nullopt;
    }
    return options;
}

// Presses Update once Update may be pressed and runs the update to its success notice; none when
// it does not succeed (its last text is printed).
std::optional<SUpdate> RunUpdate(CTimedTool& tool, const VelaTest::CDeviceProcess& instrument) {
    if (!VelaTest::RunUntil([&] { return tool.UpdateEnabled(); })) {
        fprintf(stderr, "Update never became possible: %s\n", tool.LastText().utf8_str().data());
        return std::nullopt;
    }
    tool.ClearTexts();
    const double modelledBefore = VelaBench::LastModelledSeconds(instrument.ErrorOutput());
    const SProcessFigures before = VelaBench::SampleProcess();
    const int64_t arrivalsBefore = VelaBench::Arrivals();
    const Clock::time_point start = Clock::now();
    // Sleeping between events, so that the CPU time measured is the tool's and not a poll's.
    if (!tool.PressUpdate() ||
        !VelaTest::RunUntilEvent([&] { return tool.Succeeded(); }, kUpdateTimeout)) {
        fprintf(stderr, "the update did not succeed: %s\n", tool.LastText().utf8_str().data());
        return std::nullopt;
    }
    SUpdate update;
    update.arrivals = VelaBench::Arrivals() - arrivalsBefore;
    update.after = VelaBench::SampleProcess();
    update.wall = SecondsBetween(start, tool.LastShownAt());
    update.transfer = SecondsBetween(tool.ShownAt(kSendingText), tool.ShownAt(kRestartingText));
    update.modelled = VelaBench::LastModelledSeconds(instrument.ErrorOutput()) - modelledBefore;
    update.cpu = update.after.cpuSeconds - before.cpuSeconds;
    update.switches = update.after.switches - before.switches;
    return update;
}

void PrintHeading() {
    printf("%6s %9s %10s %10s %8s %8s %8s %11s %5s %7s\n", "update", "wall s", "transfer s",
           "modelled s", "cpu s", "switches", "arrivals", "resident kB", "fds", "threads");
}

void PrintUpdate(int number, const SUpdate& update) {
    printf("%6d %9.4f %10.4f %10.4f %8.4f %8lld %8lld %11lld %5d %7d\n", number, update.wall,
           update.transfer, update.modelled, update.cpu, static_cast<long long>(update.switches),
           static_cast<long long>(update.arrivals), static_cast<long long>(update.after.residentKb),
           update.after.descriptors, update.after.threads);
    fflush(stdout);
}

// The means of the updates after the first, or of the first alone when it is the only one.
SUpdate Mean(const std::vector<SUpdate>& updates) {
    const size_t first = updates.size() > 1 ? 1 : 0;
    SUpdate mean;
    for (size_t i = first; i < updates.size(); ++i) {
        mean.wall += updates[i].wall;
        mean.transfer += updates[i].transfer;
        mean.modelled += updates[i].modelled;
        mean.cpu += updates[i].cpu;
        mean.switches += updates[i].switches;
        mean.arrivals += updates[i].arrivals;
    }
    const double count = static_cast<double>(updates.size() - first);
    mean.wall /= count;
    mean.transfer /= count;
    mean.modelled /= count;
    mean.cpu /= count;
    mean.switches = static_cast<int64_t>(static_cast<double>(mean.switches) / count);
    mean.arrivals = static_cast<int64_t>(static_cast<double>(mean.arrivals) / count);
    return mean;
}

// Lines of the form "figure NAME VALUE" and "ratio NAME VALUE", for scripts to pick.
void PrintSummary(const std::vector<SUpdate>& updates, uint32_t linkRate,
                  const VelaBench::SExchangeCost& exchange) {
    const SUpdate mean = Mean(updates);
    const uint32_t bytes = GetEmbeddedFirmware().size;
    printf("means over updates %d to %zu (update 1, left out as a warm-up: wall %.4f s, modelled "
           "%.4f s)\n",
           updates.size() > 1 ? 2 : 1, updates.size(), updates[0].wall, updates[0].modelled);
    printf("figure container_bytes %u\nfigure link_bytes_per_s %u\n", bytes, linkRate);
    printf("figure wall_s %.6f\nfigure transfer_s %.6f\nfigure modelled_s %.6f\n", mean.wall,
           mean.transfer, mean.modelled);
    printf("figure cpu_s %.6f\nfigure switches %lld\nfigure arrivals %lld\n", mean.cpu,
           static_cast<long long>(mean.switches), static_cast<long long>(mean.arrivals));
    printf("figure exchange_cpu_s %.9f\nfigure exchange_wall_s %.9f\n", exchange.cpuSeconds,
           exchange.wallSeconds);
    const double floorCpu = static_cast<double>(mean.arrivals) * exchange.cpuSeconds;
    printf("figure cpu_floor_s %.6f\n", floorCpu);
    if (linkRate != 0) {
        const double linkSeconds = static_cast<double>(bytes) / linkRate;
        printf("ratio transfer_share %.4f\n", linkSeconds / mean.transfer);
        printf("ratio cpu_per_link %.4f\n", mean.cpu / linkSeconds);
        printf("ratio cpu_floor_per_link %.4f\n", floorCpu / linkSeconds);
    }
    printf("ratio wall_per_modelled %.4f\n", mean.wall / mean.modelled);
}

// A sanitizer's report in the instrument's output, from its first line; empty when none.
std::string SanitizerReport(const std::string& log) {
    for (const char* mark : {"==ERROR: ", "runtime error: "}) {
        const size_t found = log.find(mark);
        if (found != std::string::npos) {
            return log.substr(log.rfind('\n', found) + 1);
        }
    }
    return std::string();
}

int RunLoop(const SOptions& options, const VelaBench::SExchangeCost& exchange) {
    // Active for the whole run, before the transport's threads start, as the window's main loop is.
    const VelaTest::CRunLoop loop;
    VelaTest::CTempBus bus;
    CTimedTool tool;
    VelaTest::CDeviceProcess instrument(bus, "sonet", {"--profile", options.profile, "--events"});
    if (!VelaTest::RunUntil([&] { return tool.LastText() == kFirstOsText; })) {
        fprintf(stderr, "the instrument was not found: %s\n", tool.LastText().utf8_str().data());
        return 1;
    }
    const std::optional<uint32_t> linkRate =
        VelaBench::LinkBytesPerSecond(instrument.ErrorOutput());
    std::vector<SUpdate> updates;
    PrintHeading();
    while (static_cast<int>(updates.size()) < options.updates) {
        const std::optional<SUpdate> update = RunUpdate(tool, instrument);
        if (!update) {
            return 1;
        }
        updates.push_back(*update);
        PrintUpdate(static_cast<int>(updates.size()), *update);
    }
    instrument.Unplug();
    const std::string report = SanitizerReport(instrument.ErrorOutput());
    if (!report.empty() || !linkRate) {
        fprintf(stderr, "vela-instrument: %s\n",
                report.empty() ? "no profile line" : report.c_str());
        return 1;
    }
    PrintSummary(updates, *linkRate, exchange);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<SOptions> options = ParseOptions(argc, argv);
    if (!options) {
        fputs("usage: vela-update-loop [--updates N] [--profile instant|full-speed|high-speed]\n",
              stderr);
        return kBadCommandLine;
    }
    // Before the toolkit and the transport start their threads.
    const VelaBench::SExchangeCost exchange = VelaBench::MeasureExchangeCost(kExchanges);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        return 1;
    }
    return RunLoop(*options, exchange);
}
