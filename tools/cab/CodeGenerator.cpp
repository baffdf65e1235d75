#include "tools/cab/CodeGenerator.h"

#include "update/BigEndian.h"

#include <algorithm>
#include <array>

namespace CabTool {

namespace {

constexpr std::uint32_t kWordSize = 4;
// Opcode bytes of the made-up instruction set; earlier ones are picked more often.
constexpr std::array<std::uint8_t, 16> kOpcodes = {0xE5, 0xE3, 0xE1, 0xE0, 0xEB, 0x1A, 0x0A, 0xE8,
                                                   0xE9, 0xE2, 0xE7, 0xE6, 0xEA, 0xE4, 0x3A, 0xDA};
// How often a run of earlier words comes back (out of 16 steps), how long a run is and how far
// back it is taken from, in words.
constexpr std::uint64_t kRepeatChance = 4;
constexpr std::uint64_t kLongestRun = 12;
constexpr std::uint64_t kFarthestRun = 2048;

// SplitMix64: small, fast and the same everywhere.
class CRandom {
public:
    explicit CRandom(std::uint64_t seed) : state(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A value below bound, skewed toward 0 like register and opcode use in real code.
    std::uint64_t Skewed(std::uint64_t bound) { return std::min(Next() % bound, Next() % bound); }

private:
    std::uint64_t state;
};

std::uint32_t Instruction(CRandom& random) {
    const std::uint32_t opcode = kOpcodes[random.Skewed(kOpcodes.size())];
    const auto destination = static_cast<std::uint32_t>(random.Skewed(16));
    const auto source = static_cast<std::uint32_t>(random.Skewed(16));
    const bool smallImmediate = random.Next() % 4 != 0;
    const auto immediate =
        static_cast<std::uint32_t>(smallImmediate ? random.Skewed(64) : random.Next() % 0x10000);
    return opcode << 24 | destination << 20 | source << 16 | immediate;
}

// Appends one instruction, or a run of earlier ones as compiled code repeats its idioms.
void AppendStep(CRandom& random, std::vector<std::uint32_t>& words) {
    if (words.size() > kLongestRun && random.Next() % 16 < kRepeatChance) {
        const std::uint64_t length = 2 + random.Next() % (kLongestRun - 1);
        const std::uint64_t reach = std::min<std::uint64_t>(words.size() - length, kFarthestRun);
        const std::size_t from = words.size() - length - random.Next() % (reach + 1);
        for (std::uint64_t i = 0; i < length; ++i) {
            words.push_back(words[from + i]);
        }
    } else {
        words.push_back(Instruction(random));
    }
}

} // namespace

std::vector<std::uint8_t> GenerateCode(std::uint64_t seed, std::uint32_t size) {
    CRandom random(seed);
    std::vector<std::uint32_t> words;
    const std::size_t wordCount = (std::size_t{size} + kWordSize - 1) / kWordSize;
    words.reserve(wordCount + kLongestRun);
    while (words.size() < wordCount) {
        AppendStep(random, words);
    }
    std::vector<std::uint8_t> bytes(wordCount * kWordSize);
    for (std::size_t i = 0; i < wordCount; ++i) {
        StoreU32BE(&bytes[i * kWordSize], words[i]);
    }
    bytes.resize(size);
    return bytes;
}

} // namespace CabTool
