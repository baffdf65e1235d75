/*
 * Converts between bus steps and the flat bytes of a fuzz input. AppendBusStep writes one step and
 * ReadBusScript rebuilds the list by calling ReadStep until the input runs out, with CReader
 * keeping the position. Writer and reader must agree on field order, widths and which calls carry
 * arguments, so a change to one needs the same change in the other.
 */
#include "fuzz/support/BusScript.h"

namespace Fuzz {

namespace {

// One more than the highest EBusCall value, so the remainder is always a valid call: a byte of 9
// becomes 2, a Read.
constexpr std::uint8_t kCallCount = 7;

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A cursor over the input that reports running out.
class CReader {
public:
    CReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool Byte(std::uint8_t& value) {
        if (at >= size) {
            return false;
        }
        value = data[at++];
        return true;
    }
    bool U32(std::uint32_t& value) {
        value = 0;
        std::uint8_t byte = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            if (!Byte(byte)) {
                return false;
            }
            value |= static_cast<std::uint32_t>(byte) << shift;
        }
        return true;
    }
    bool Bytes(std::size_t count, std::vector<std::uint8_t>& out) {
        // Since at never passes size, the subtraction cannot wrap, whereas at + count could. A
        // count of zero succeeds even at the end.
        if (size - at < count) {
            return false;
        }
        out.assign(data + at, data + at + count);
        at += count;
        return true;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// On false the step may be partly filled, so the caller must drop it.
bool ReadStep(CReader& reader, SBusStep& step) {
    std::uint8_t call = 0;
    if (!reader.Byte(call)) {
        return false;
    }
    step.call = static_cast<EBusCall>(call % kCallCount);
    if (step.call == EBusCall::Ioctl) {
        std::uint8_t inputSize = 0;
        if (!reader.U32(step.code) || !reader.U32(step.size) || !reader.Byte(inputSize) ||
            !reader.Bytes(inputSize, step.input)) {
            return false;
        }
    } else if (step.call == EBusCall::Read || step.call == EBusCall::Write) {
        if (!reader.U32(step.size)) {
            return false;
        }
    }
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    // The && order reads both size bytes before they are combined: 0x01 and 0x02 give 258.
    return reader.Byte(high) && reader.Byte(low) &&
           reader.Bytes(static_cast<std::size_t>(high) << 8 | low, step.answer);
}

} // namespace

void AppendBusStep(std::vector<std::uint8_t>& script, const SBusStep& step) {
    script.push_back(static_cast<std::uint8_t>(step.call));
    if (step.call == EBusCall::Ioctl) {
        AppendU32(script, step.code);
        AppendU32(script, step.size);
        script.push_back(static_cast<std::uint8_t>(step.input.size()));
        script.insert(script.end(), step.input.begin(), step.input.end());
    } else if (step.call == EBusCall::Read || step.call == EBusCall::Write) {
        AppendU32(script, step.size);
    }
    script.push_back(static_cast<std::uint8_t>(step.answer.size() >> 8));
    script.push_back(static_cast<std::uint8_t>(step.answer.size()));
    script.insert(script.end(), step.answer.begin(), step.answer.end());
}

void ReadBusScript(const std::uint8_t* data, std::size_t size, bool& write,
                   std::vector<SBusStep>& steps) {
    CReader reader(data, size);
    std::uint8_t access = 0;
    write = reader.Byte(access) && (access & 1) != 0;
    SBusStep step;
    while (ReadStep(reader, step)) {
        steps.push_back(step);
        // A fresh step keeps an Ioctl's code and input from leaking into a following call that
        // sets neither.
        step = SBusStep{};
    }
}

} // namespace Fuzz
