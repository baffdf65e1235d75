// vela-fuzz-seeds FOLDER: writes the fuzzers' seed corpora into FOLDER/<fuzzer>: the embedded
// container and the fuzz world's small one for the container fuzzers; for the frame fuzzers,
// every frame of a whole update against the virtual instrument as its receiving end got it, each
// at the step where it arrived; and for the bus and USB fuzzers, what a whole update of the real
// tool against a vela-instrument process moved over the bus.
#include "firmware/EmbeddedFirmware.h"
#include "fuzz/support/BusSeeds.h"
#include "fuzz/support/FuzzWorld.h"
#include "port/Sum16.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HeadlessTool.h"
#include "update/BigEndian.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

constexpr auto kRecordedUpdateTimeout = std::chrono::seconds(120);

void WriteSeed(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + (folder / name).string());
    }
}

// A zlib stream of count zero bytes, packed as tightly as zlib packs them (about 1 KiB a MiB).
Bytes PackZeros(std::uint64_t count) {
    constexpr std::size_t kChunk = 1 << 20;
    const Bytes zeros(kChunk);
    Bytes packed;
    std::vector<Bytef> out(kChunk);
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) {
        throw std::runtime_error("zlib cannot start packing");
    }
    for (std::uint64_t left = count; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, kChunk));
            stream.next_in = const_cast<Bytef*>(zeros.data());
            stream.avail_in = take;
            left -= take;
        }
        stream.next_out = out.data();
        stream.avail_out = kChunk;
        deflate(&stream, Z_NO_FLUSH);
        packed.insert(packed.end(), out.data(), out.data() + (kChunk - stream.avail_out));
    }
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = kChunk;
        result = deflate(&stream, Z_FINISH);
        packed.insert(packed.end(), out.data(), out.data() + (kChunk - stream.avail_out));
    }
    deflateEnd(&stream);
    return packed;
}

// The slow input found before the fuzzers ran, kept as it was: a 1 MB container whose OS image
// holds sixteen packed sections that all name one stream of 1 GiB of zeros, each claiming that
// size, with every checksum matching. A check that unpacked each section would work through
// 16 GiB.
Bytes OneStreamSixteenTimes() {
    constexpr std::uint32_t kClaimed = 1u << 30;
    const Bytes stream = PackZeros(kClaimed);
    const auto packedSum =
        static_cast<std::uint32_t>(std::accumulate(stream.begin(), stream.end(), std::uint32_t{0}));
    Bytes image(kBinHeaderSize);
    StoreU16BE(&image[BinField::kVersion], 120);
    image[BinField::kFormat] = kBinFormat;
    StoreU16BE(&image[BinField::kBuild], 226);
    image[BinField::kSectionCount] = kBinSectionCount;
    for (std::uint32_t i = 0; i < kBinSectionCount; ++i) {
        std::uint8_t* entry = &image[BinField::kSections + i * kBinSectionSize];
        StoreU32BE(entry + BinSectionField::kTag, i == 0 ? 0x434F4445 : 0x50414B41 + i); // CODE
        StoreU32BE(entry + BinSectionField::kOffset, kBinHeaderSize);
        StoreU32BE(entry + BinSectionField::kSize, kClaimed);
        StoreU32BE(entry + BinSectionField::kAddress, 0x30000400);
        StoreU32BE(entry + BinSectionField::kChecksum, ~std::uint32_t{0});
        StoreU32BE(entry + BinSectionField::kPackedSize, static_cast<std::uint32_t>(stream.size()));
        StoreU32BE(entry + BinSectionField::kPackedChecksum, ~packedSum);
    }
    const std::uint16_t headerSum =
        Sum16(&image[BinField::kChecksummed], kBinHeaderSize - BinField::kChecksummed, 0);
    StoreU16BE(&image[BinField::kHeaderChecksum], static_cast<std::uint16_t>(~headerSum));
    image.insert(image.end(), stream.begin(), stream.end());
    Bytes container(kCabDirectorySize);
    StoreU32BE(&container[CabEntryField::kOffset], kCabDirectorySize);
    StoreU32BE(&container[CabEntryField::kLength], static_cast<std::uint32_t>(image.size()));
    container.insert(container.end(), image.begin(), image.end());
    return container;
}

void WriteContainerSeeds(const fs::path& folder) {
    const SEmbeddedFirmware embedded = GetEmbeddedFirmware();
    const Bytes embeddedBytes(embedded.data, embedded.data + embedded.size);
    for (const char* fuzzer : {"CabReadersFuzz", "CabVerifyFuzz"}) {
        WriteSeed(folder / fuzzer, "embedded.cab", embeddedBytes);
        WriteSeed(folder / fuzzer, "small.cab", Fuzz::SmallContainer());
    }
    WriteSeed(folder / "CabVerifyFuzz", "one-stream-sixteen-times.cab", OneStreamSixteenTimes());
}

// Runs a whole update step by step and keeps each frame as a seed of the fuzzer of its end.
void WriteFrameSeeds(const fs::path& folder) {
    Fuzz::StartToolkit();
    Fuzz::CFuzzWorld world;
    int frames = 0;
    for (unsigned steps = 0;; ++steps) {
        if (!world.Link().Queue().empty()) {
            if (steps > std::numeric_limits<std::uint8_t>::max()) {
                throw std::runtime_error("the update takes more steps than a record counts");
            }
            const bool toHost = world.NextReceiver() == Fuzz::EEnd::Host;
            Bytes seed;
            Fuzz::AppendRecord(seed, static_cast<std::uint8_t>(steps),
                               world.Link().Queue().front().bytes);
            char name[32];
            std::snprintf(name, sizeof name, "step-%03u", steps);
            WriteSeed(folder / (toHost ? "HostFramesFuzz" : "InstrumentFramesFuzz"), name, seed);
            ++frames;
        }
        if (!world.Step()) {
            break;
        }
    }
    if (!world.Updated()) {
        throw std::runtime_error("the recorded update did not succeed");
    }
    std::printf("vela-fuzz-seeds: %d frames of a whole update\n", frames);
}

// A whole update of the embedded container by the tool's USB objects, as the window wires them.
void RunRecordedUpdate() {
    const VelaTest::CRunLoop loop;
    const VelaTest::CTempBus bus;
    const VelaTest::CDeviceProcess device(bus, "sonet2");
    Fuzz::StartBusRecording();
    VelaTest::CHeadlessTool tool;
    if (!VelaTest::RunUntil([&tool] { return tool.UpdateEnabled(); })) {
        throw std::runtime_error("the tool did not find the instrument");
    }
    if (!tool.PressUpdate() ||
        !VelaTest::RunUntil([&tool] { return tool.Succeeded(); }, kRecordedUpdateTimeout)) {
        throw std::runtime_error("the recorded update over the bus did not succeed: " +
                                 tool.LastText().ToStdString());
    }
}

void WriteBusSeeds(const fs::path& folder) {
    Fuzz::StartToolkit();
    RunRecordedUpdate();
    const std::vector<Fuzz::SSeed> seeds = Fuzz::BusSeeds(Fuzz::TakeBusRecording());
    for (const Fuzz::SSeed& seed : seeds) {
        WriteSeed(folder / seed.fuzzer, seed.name, seed.bytes);
    }
    std::printf("vela-fuzz-seeds: %zu seeds of a whole update over the bus\n", seeds.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vela-fuzz-seeds FOLDER\n");
        return 2;
    }
    try {
        WriteContainerSeeds(argv[1]);
        WriteFrameSeeds(argv[1]);
        WriteBusSeeds(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vela-fuzz-seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
