// The instrument's flash: erase blocks that erasing sets to all ones and programming can only
// clear bits in, as on the real part.
#pragma once

#include "instrument/InstrumentConfig.h"

#include <cstdint>
#include <vector>

namespace Instrument {

// The value of every byte of an erased block.
constexpr uint8_t kErasedByte = 0xFF;

// Flash memory at a fixed address, in blocks of equal size. It starts holding the installed
// operating system, whose bytes the model does not carry: they read as 0. It also remembers
// whether anything was erased or programmed since the last boot check. Thread: the thread that
// drives the instrument. Errors: none; ranges are the caller's to check.
class CFlash {
public:
    explicit CFlash(const SFlashLayout& layout);

    const SFlashLayout& Layout() const { return m_layout; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // True when [address, address + length) lies inside the flash.
    bool Contains(uint32_t address, uint32_t length) const;
    // Sets block index to kErasedByte; false (and nothing changes) for an index past the last
    // block.
    bool Erase(uint32_t index);
    // Programs count bytes at address: each flash byte keeps only the bits set in both. The range
    // must lie inside the flash (Contains).
    void Program(uint32_t address, const uint8_t* bytes, uint32_t count);
    // The bytes at address, which must lie inside the flash with length bytes after it.
    const uint8_t* At(uint32_t address) const;

    // True when a block was erased or a byte programmed since the last MarkChecked.
    bool ChangedSinceCheck() const { return m_changed; }
    void MarkChecked() { m_changed = false; }

private:
    SFlashLayout m_layout;
    std::vector<uint8_t> m_bytes;
    bool m_changed = false;
};

} // namespace Instrument
