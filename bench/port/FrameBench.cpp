// Speed of the frame CRC and of writing, checking and dispatching a full-size frame, each as a
// ratio to memcpy of the same bytes; the speed-up of the CRC's eight-byte steps over the
// byte-wise form; and the heap allocations each frame costs.

#include "port/Crc16.h"
#include "port/LoopbackLink.h"
#include "port/ProtocolBase.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

extern "C" {
// The C library's own allocator entry points. The replacements below forward to these, because
// calling malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {

// Every allocation of the program, by malloc or by operator new.
size_t g_allocations = 0;

} // namespace

extern "C" {
// Defining malloc in the program replaces the library's for the whole process, so allocations made
// inside the libraries it uses are counted as well.
void* malloc(size_t size) {
    ++g_allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ++g_allocations;
    return __libc_calloc(count, size);
}
// A resize counts as one allocation, even when the block could grow in place. Releases are not
// counted, so the counter only rises.
void* realloc(void* pointer, size_t size) {
    ++g_allocations;
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    __libc_free(pointer);
}
}

// The count is made in malloc, so one new adds one and not two. A zero size asks for one byte,
// because operator new must not return null.
void* operator new(size_t size) {
    if (void* pointer = malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* pointer) noexcept {
    free(pointer);
}
void operator delete[](void* pointer) noexcept {
    free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    free(pointer);
}

namespace {

using Tarn::Port::CLoopbackLink;
using Tarn::Port::CMsgBase;
using Tarn::Port::CPortBase;
using Tarn::Port::CProtocolBase;
using Tarn::Port::SMsgHeader;

constexpr uint32_t kFrameSize = 49152;
// The payload that fills the frame: what is left after the smallest possible frame and the four
// bytes of the length field.
constexpr uint32_t kBlockSize = kFrameSize - Tarn::Port::kMinFrameSize - sizeof(uint32_t);
constexpr int kAllocationRounds = 1000;

// A data block as the image transfer sends it: a u32 length and the bytes.
class CBlockMessage : public CMsgBase {
public:
    static constexpr uint32_t kId = 4;

    explicit CBlockMessage(CProtocolBase* protocol) : CMsgBase(protocol) {}
    // Read must take the fields in the order they are written here: header, length, bytes,
    // trailer.
    int Write(CBitStream& stream) override {
        WriteHeader(stream, kId, nullptr);
        stream.WriteU32(length);
        stream.WriteBytes(data, length);
        WriteTrailer(stream);
        return ByteCount(stream);
    }
    int Read(CBitStream& stream) override {
        ReadHeader(stream, kId, nullptr);
        length = stream.ReadU32();
        data = stream.ReadBytes(length);
        ReadTrailer(stream);
        return ByteCount(stream);
    }

    uint32_t length = 0;
    // Borrowed: when writing it points into the caller's block, which must outlive the call. The
    // message frees nothing.
    const uint8_t* data = nullptr;
};

class CBlockProtocol : public CProtocolBase {
public:
    explicit CBlockProtocol(CPortBase* port) : CProtocolBase(port, 1) { port->Register(this); }

    // The count rises only for a message that ReadWhole accepts, so main can tell from it that
    // frames really got this far.
    void OnMessage(CBitStream& stream, const SMsgHeader*) override {
        CBlockMessage message(this);
        if (ReadWhole(message, stream)) {
            received += message.length;
        }
    }
    int GetProtocolId() const override { return Tarn::Port::kProtocolImageTransfer; }

    uint64_t received = 0;
};

struct SFixture {
    // Members are built in the order of their declaration, so link must stay declared above
    // protocol, which takes the link's host port.
    SFixture() : protocol(&link.Host()), block(kBlockSize), frame(kFrameSize), copy(kFrameSize) {
        for (uint32_t i = 0; i < kBlockSize; ++i) {
            // The cast keeps the low eight bits: index 0 gives 7, index 8 gives 255, and index 9
            // gives 286 - 256 = 30. As 31 is odd, 256 neighbouring bytes are all different.
            block[i] = static_cast<uint8_t>(i * 31 + 7);
        }
        WriteFrame();
    }
    int WriteFrame() {
        CBlockMessage message(&protocol);
        message.length = kBlockSize;
        message.data = block.data();
        CBitStream stream;
        stream.Attach(frame.data(), kFrameSize * kBitsPerByte);
        return message.Write(stream);
    }
    int ReceiveFrame() {
        CBitStream stream;
        // A new stream on each call starts again at the front of the same frame. The size is
        // passed in bits.
        stream.Attach(frame.data(), kFrameSize * kBitsPerByte);
        return link.Host().Receive(stream);
    }

    CLoopbackLink link;
    CBlockProtocol protocol;
    std::vector<uint8_t> block;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> copy;
};

SFixture& Fixture() {
    // Built on first use and shared by the benchmarks and the allocation check. Each caller
    // fetches it before its loop, so the set-up is not measured.
    static SFixture fixture;
    return fixture;
}

void BM_Memcpy(benchmark::State& state) {
    SFixture& f = Fixture();
    for (auto _ : state) {
        std::memcpy(f.copy.data(), f.frame.data(), kFrameSize);
        // Makes the compiler treat the copy as read, or it could drop the memcpy as having no
        // effect.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameSize);
}

void BM_Crc16(benchmark::State& state) {
    SFixture& f = Fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc16(f.frame.data(), kFrameSize, kCrc16Initial));
    }
    state.SetBytesProcessed(state.iterations() * kFrameSize);
}

void BM_Crc16Bytewise(benchmark::State& state) {
    SFixture& f = Fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc16Bytewise(f.frame.data(), kFrameSize, kCrc16Initial));
    }
    state.SetBytesProcessed(state.iterations() * kFrameSize);
}

void BM_WriteFrame(benchmark::State& state) {
    SFixture& f = Fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.WriteFrame());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameSize);
}

void BM_ReceiveFrame(benchmark::State& state) {
    SFixture& f = Fixture();
    f.WriteFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.ReceiveFrame());
    }
    state.SetBytesProcessed(state.iterations() * kFrameSize);
}

// The function names become the keys that main looks up in the reporter's times, so rename both
// together.
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Crc16);
BENCHMARK(BM_Crc16Bytewise);
BENCHMARK(BM_WriteFrame);
BENCHMARK(BM_ReceiveFrame);

// Keeps each benchmark's time per iteration so the ratios can be printed after the run.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A name reported again replaces its earlier time.
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

// Heap allocations per call of operation, averaged over many calls.
template <class TOperation> double AllocationsPer(TOperation operation) {
    const size_t before = g_allocations;
    for (int i = 0; i < kAllocationRounds; ++i) {
        operation();
    }
    // One stray allocation in the 1000 rounds gives 0.001, which is still not zero for the test in
    // main.
    return static_cast<double>(g_allocations - before) / kAllocationRounds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double memcpyTime = reporter.times["BM_Memcpy"];
    std::printf("\nTime as a ratio to memcpy of the same %u bytes:\n", kFrameSize);
    for (const char* name : {"BM_Crc16", "BM_Crc16Bytewise", "BM_WriteFrame", "BM_ReceiveFrame"}) {
        std::printf("  %-16s %8.2f\n", name, reporter.times[name] / memcpyTime);
    }
    std::printf("Crc16 speed-up over the byte-wise form: %.2f\n",
                reporter.times["BM_Crc16Bytewise"] / reporter.times["BM_Crc16"]);

    SFixture& f = Fixture();
    const double written = AllocationsPer([&f] { f.WriteFrame(); });
    const double received = AllocationsPer([&f] { f.ReceiveFrame(); });
    std::printf("Heap allocations per frame written: %g, per frame received: %g\n", written,
                received);
    // The exit code depends on the allocations and not on the ratios. Without the check on
    // received, frames turned away early could pass as free of allocations.
    return written == 0 && received == 0 && f.protocol.received > 0 ? 0 : 1;
}
