/*
 * Models flash memory in a byte vector, with addresses counted from the layout's start. Erase
 * fills a block with ones, Program clears bits, and both mark the content as changed.
 */
#include "instrument/Flash.h"

#include <algorithm>

namespace Instrument {

CFlash::CFlash(const SFlashLayout& layout)
    : m_layout(layout), m_bytes(static_cast<size_t>(layout.blockSize) * layout.blockCount, 0) {}

bool CFlash::Contains(uint32_t address, uint32_t length) const {
    const uint64_t start = address;
    // Added in 64 bits: 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits and seem to end early.
    return start >= m_layout.address && start + length <= m_layout.address + m_bytes.size();
}

bool CFlash::Erase(uint32_t index) {
    if (index >= m_layout.blockCount) {
        return false;
    }
    const auto first = m_bytes.begin() + static_cast<ptrdiff_t>(index) * m_layout.blockSize;
    std::fill(first, first + m_layout.blockSize, kErasedByte);
    m_changed = true;
    return true;
}

void CFlash::Program(uint32_t address, const uint8_t* bytes, uint32_t count) {
    uint8_t* target = m_bytes.data() + (address - m_layout.address);
    for (uint32_t i = 0; i < count; ++i) {
        // Programming 0x3C over 0xF0 leaves 0x30; only Erase brings bits back to 1.
        target[i] &= bytes[i];
    }
    m_changed = true;
}

const uint8_t* CFlash::At(uint32_t address) const {
    return m_bytes.data() + (address - m_layout.address);
}

} // namespace Instrument
