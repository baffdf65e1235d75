// Validating the embedded firmware container (the directory and every used image, as the update
// engine and the image check do), measured against memcpy of the same bytes; the ratio of the
// two times is printed after the runs.
#include "firmware/EmbeddedFirmware.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kValidate = "ValidateEmbeddedContainer";
const char* const kMemcpy = "MemcpyEmbeddedContainer";

bool ValidateContainer(const SEmbeddedFirmware& firmware) {
    const CCabFile directory(firmware.data, firmware.size);
    bool valid = directory.Validate();
    for (std::uint32_t i = 0; valid && i < kCabEntryCount; ++i) {
        if (directory.Entry(i).IsUsed()) {
            valid = CBinFile(firmware.data + directory.Offset(i), directory.Length(i)).Validate();
        }
    }
    return valid;
}

void Validate(benchmark::State& state) {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ValidateContainer(firmware));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * firmware.size);
}

void Memcpy(benchmark::State& state) {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    std::vector<std::uint8_t> copy(firmware.size);
    for (auto _ : state) {
        std::memcpy(copy.data(), firmware.data, firmware.size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * firmware.size);
}

// Shows the runs as usual and keeps each one's time per iteration for the ratio.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                nanoseconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations) * 1e9;
            }
        }
    }

    void PrintRatio() const {
        const auto validate = nanoseconds.find(kValidate);
        const auto memcpy = nanoseconds.find(kMemcpy);
        if (validate != nanoseconds.end() && memcpy != nanoseconds.end()) {
            std::printf("validate %.0f ns, memcpy %.0f ns: validate / memcpy = %.2f\n",
                        validate->second, memcpy->second, validate->second / memcpy->second);
        }
    }

private:
    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark(kValidate, Validate);
    benchmark::RegisterBenchmark(kMemcpy, Memcpy);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
