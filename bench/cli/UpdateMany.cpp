// vela-update-many: the command line updating 1, 4 and 8 instruments at once, each a
// vela-instrument process on a private virtual bus, in rounds.
//
//   vela-update-many [--rounds N] [--profile instant|full-speed|high-speed]
//
// Each run starts its instruments and waits until every one has attached, then starts the clock
// and runs `vela-os-update-cli update --all` to its end, then unplugs them. One line per run: the
// wall time of the whole command, its own CPU time (user and system, its children's left out:
// it has none; the instruments are not its children) and its peak resident memory, both from the
// kernel's account of the ended process. Then the medians per count as "figure NAME VALUE" lines
// and the goals' ratios as "ratio NAME MEDIAN MIN MAX" lines, each ratio taken within one round.
// Exit status 0 when every run updated every instrument; 1 otherwise; 2 for a bad command line.
#include "tests/support/DeviceProcess.h"
#include "tests/support/TempBus.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<int, 3> kCounts = {1, 4, 8};
constexpr auto kAttachTimeout = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr const char* kAttachMark = " attach ";
// Once per instrument, in the summary at the end.
constexpr const char* kSucceededMark = "  succeeded: now on ";
constexpr int kBadCommandLine = 2;

struct SOptions {
    int rounds = 3;
    std::string profile = "full-speed";
};

struct SRun {
    double wall = 0;
    double cpu = 0;
    long long maxResidentKb = 0;
};

std::optional<SOptions> ParseOptions(int argc, char** argv) {
    SOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rounds") {
            options.rounds = std::atoi(argv[i + 1]);
        } else if (name == "--profile") {
            options.profile = argv[i + 1];
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.rounds < 1) {
        return std::nullopt;
    }
    return options;
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t CountOf(const std::string& text, const std::string& mark) {
    size_t count = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        ++count;
    }
    return count;
}

// The socket is there before the instrument serves it: the clock starts only once each has said
// that it attached.
bool AwaitAttached(const std::vector<std::unique_ptr<VelaTest::CDeviceProcess>>& instruments) {
    const auto end = Clock::now() + kAttachTimeout;
    for (const auto& instrument : instruments) {
        while (instrument->ErrorOutput().find(kAttachMark) == std::string::npos) {
            if (Clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return true;
}

// The command line as a user runs it over SSH: no display, its history in a directory of its own
// so that no user's history grows. Standard output and error go to files.
pid_t StartCommandLine(const std::string& bus, const std::string& state) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const int out = open((state + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((state + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
        _exit(127);
    }
    execl(VELA_CLI_PROGRAM, VELA_CLI_PROGRAM, "--bus", bus.c_str(), "update", "--all",
          static_cast<char*>(nullptr));
    _exit(127);
}

// One update of count instruments at once; none when it did not update every one (the reason is
// printed).
std::optional<SRun> RunOnce(int count, const SOptions& options) {
    const VelaTest::CTempBus bus;
    const std::string state = VelaTest::MakeTempDirectory("vela-bench-state-");
    std::vector<std::unique_ptr<VelaTest::CDeviceProcess>> instruments;
    for (int i = 0; i < count; ++i) {
        instruments.push_back(std::make_unique<VelaTest::CDeviceProcess>(
            bus, "bench" + std::to_string(i),
            std::vector<std::string>{"--profile", options.profile, "--events"}));
    }
    std::optional<SRun> run;
    if (!AwaitAttached(instruments)) {
        fprintf(stderr, "%d instruments: not every one attached\n", count);
    } else {
        const Clock::time_point start = Clock::now();
        const pid_t pid = StartCommandLine(bus.Path(), state);
        int status = 0;
        rusage usage{};
        while (pid > 0 && wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const std::string out = ReadFile(state + "/out");
        if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            CountOf(out, kSucceededMark) == static_cast<size_t>(count)) {
            run = SRun{wall, Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss};
        } else {
            fprintf(stderr, "%d instruments: the update did not succeed (status %d)\n%s%s", count,
                    status, out.c_str(), ReadFile(state + "/err").c_str());
        }
    }
    instruments.clear();
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// NAME MEDIAN MIN MAX of values, one line.
void PrintSpread(const char* kind, const std::string& name, const std::vector<double>& values) {
    printf("%s %s %.6f %.6f %.6f\n", kind, name.c_str(), Median(values),
           *std::min_element(values.begin(), values.end()),
           *std::max_element(values.begin(), values.end()));
}

// runs[round][i] is the run of kCounts[i] instruments in that round.
void PrintSummary(const std::vector<std::array<SRun, kCounts.size()>>& runs) {
    for (size_t i = 0; i < kCounts.size(); ++i) {
        std::vector<double> wall, cpu, resident;
        for (const auto& round : runs) {
            wall.push_back(round[i].wall);
            cpu.push_back(round[i].cpu);
            resident.push_back(static_cast<double>(round[i].maxResidentKb));
        }
        const std::string suffix = "_" + std::to_string(kCounts[i]);
        PrintSpread("figure", "wall_s" + suffix, wall);
        PrintSpread("figure", "cpu_s" + suffix, cpu);
        PrintSpread("figure", "max_rss_kb" + suffix, resident);
    }
    const size_t one = 0;
    const size_t eight = kCounts.size() - 1;
    std::vector<double> wall, cpu, resident;
    for (const auto& round : runs) {
        wall.push_back(round[eight].wall / round[one].wall);
        cpu.push_back(round[eight].cpu / kCounts[eight] / (round[one].cpu / kCounts[one]));
        resident.push_back(static_cast<double>(round[eight].maxResidentKb) /
                           static_cast<double>(round[one].maxResidentKb));
    }
    PrintSpread("ratio", "wall_8_per_1", wall);
    PrintSpread("ratio", "cpu_per_instrument_8_per_1", cpu);
    PrintSpread("ratio", "max_rss_8_per_1", resident);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<SOptions> options = ParseOptions(argc, argv);
    if (!options) {
        fputs("usage: vela-update-many [--rounds N] [--profile instant|full-speed|high-speed]\n",
              stderr);
        return kBadCommandLine;
    }
    std::vector<std::array<SRun, kCounts.size()>> runs;
    printf("%5s %11s %9s %8s %11s\n", "round", "instruments", "wall s", "cpu s", "max RSS kB");
    for (int round = 1; round <= options->rounds; ++round) {
        std::array<SRun, kCounts.size()> figures;
        for (size_t i = 0; i < kCounts.size(); ++i) {
            const std::optional<SRun> run = RunOnce(kCounts[i], *options);
            if (!run) {
                return 1;
            }
            figures[i] = *run;
            printf("%5d %11d %9.3f %8.3f %11lld\n", round, kCounts[i], run->wall, run->cpu,
                   run->maxResidentKb);
            fflush(stdout);
        }
        runs.push_back(figures);
    }
    PrintSummary(runs);
    return 0;
}
