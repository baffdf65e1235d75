/*
 * Wraps zlib for packed sections, moving output through one fixed-size chunk. Pack deflates bytes
 * in memory and collects the stream; Unpack inflates one but keeps only a count and a running sum,
 * so its memory use does not grow with the output. Small owner classes end the zlib state on every
 * way out. Pack throws on failure, where Unpack returns the reason as text.
 */
#include "tools/cab/Packing.h"

#include "port/Sum16.h"
#include "tools/cab/CabError.h"

#include <array>
#include <zlib.h>

namespace CabTool {

namespace {

// Fixed so that the embedded container comes out the same on every build.
constexpr int kLevel = 9;
constexpr int kWindowBits = 15; // 32 KiB window, zlib header and trailer, no time stamp
constexpr int kMemoryLevel = 8;
constexpr std::size_t kChunkSize = 64 * 1024;

using Chunk = std::array<std::uint8_t, kChunkSize>;

// Ends a zlib stream however its user leaves.
class CDeflater {
public:
    // If this throws, the destructor does not run, so deflateEnd is called only on a stream that
    // started.
    CDeflater() {
        if (deflateInit2(&stream, kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw XCabError("zlib cannot start packing");
        }
    }
    ~CDeflater() { deflateEnd(&stream); }
    // zlib's internal state points back to its z_stream, so a copy would not work and the state
    // would be ended twice.
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;

    z_stream stream{};
};

class CInflater {
public:
    CInflater() : started(inflateInit(&stream) == Z_OK) {}
    ~CInflater() {
        if (started) {
            inflateEnd(&stream);
        }
    }
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

    // Must stay declared before started: members are initialised in this order, and inflateInit
    // needs the stream already zeroed.
    z_stream stream{};
    bool started;
};

// zlib takes its input through a non-const pointer but never writes to it.
Bytef* Input(const std::uint8_t* bytes) {
    return const_cast<Bytef*>(bytes);
}

// Why an inflate result that is neither progress nor the end stops the unpacking.
std::string InflateError(int result, const z_stream& stream) {
    if (result == Z_BUF_ERROR && stream.avail_in == 0) {
        return "the stored bytes end before the zlib stream does";
    }
    return std::string("the stored bytes are not a zlib stream (") +
           (stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(result)) + ")";
}

} // namespace

std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& bytes) {
    CDeflater deflater;
    z_stream& stream = deflater.stream;
    stream.next_in = Input(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::vector<std::uint8_t> packed;
    Chunk chunk;
    int result = Z_OK;
    // All input is handed over at once, and Z_OK under Z_FINISH means that the chunk filled up
    // before the end. A stream of 150000 bytes takes three rounds: 65536, 65536 and 18928.
    while (result == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = kChunkSize;
        result = deflate(&stream, Z_FINISH);
        packed.insert(packed.end(), chunk.data(), chunk.data() + (kChunkSize - stream.avail_out));
    }
    if (result != Z_STREAM_END) {
        throw XCabError("zlib cannot pack a section");
    }
    return packed;
}

SUnpacked Unpack(const std::uint8_t* stored, std::uint32_t count, std::uint32_t limit) {
    SUnpacked unpacked;
    CInflater inflater;
    if (!inflater.started) {
        unpacked.error = "zlib cannot start unpacking";
        return unpacked;
    }
    z_stream& stream = inflater.stream;
    stream.next_in = Input(stored);
    stream.avail_in = count;
    Chunk chunk;
    int result = Z_OK;
    // Input that is cut short cannot keep this loop going, since inflate returns Z_BUF_ERROR when
    // it can make no progress.
    while (result == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = kChunkSize;
        result = inflate(&stream, Z_NO_FLUSH);
        const auto produced = static_cast<std::uint32_t>(kChunkSize - stream.avail_out);
        unpacked.sum16 = Sum16(chunk.data(), produced, unpacked.sum16);
        unpacked.size += produced;
        // Tested after each chunk, so size passes limit by at most one chunk: with a limit of 100,
        // a full first chunk stops the work at 65536.
        if (unpacked.size > limit) {
            unpacked.error = "unpacks to more than " + std::to_string(limit) + " bytes";
            return unpacked;
        }
    }
    if (result != Z_STREAM_END) {
        unpacked.error = InflateError(result, stream);
    } else if (stream.avail_in != 0) {
        unpacked.error = "bytes follow the end of the zlib stream";
    }
    return unpacked;
}

} // namespace CabTool
