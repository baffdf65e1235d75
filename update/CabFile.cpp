/*
 * Copies the directory's entries out of the container at construction and judges those copies
 * without reading the bytes again. Check looks for a used entry, then for overlaps, then for
 * ranges past the container's end, and returns the first fault.
 */
#include "update/CabFile.h"

#include "update/BigEndian.h"

namespace {

// The last byte of an entry's range, computed in 64 bits so that no range wraps around.
std::uint64_t LastByte(const CabEntry& entry) {
    // The length must not be 0, or offset 0 would wrap to the largest 64-bit value; callers test
    // IsUsed first.
    return std::uint64_t{entry.offset} + entry.length - 1;
}

bool Overlaps(const CabEntry& a, const CabEntry& b) {
    // Ranges that only touch do not overlap: 100 bytes at 32 end with byte 131, so another entry
    // may start at 132.
    return !(LastByte(a) < b.offset || LastByte(b) < a.offset);
}

} // namespace

CCabFile::CCabFile(const std::uint8_t* data, std::uint32_t size) : data(data), size(size) {
    // The entries keep length 0, which IsUsed takes as not used.
    if (size < kCabDirectorySize) {
        return;
    }
    for (std::uint32_t i = 0; i < kCabEntryCount; ++i) {
        const std::uint8_t* entry = data + i * kCabEntrySize;
        entries[i].offset = LoadU32BE(entry + CabEntryField::kOffset);
        entries[i].length = LoadU32BE(entry + CabEntryField::kLength);
    }
}

bool CCabFile::Validate() const {
    return Check().fault == CabFault::None;
}

CabCheck CCabFile::Check() const {
    if (size < kCabDirectorySize) {
        return {CabFault::ShortDirectory, 0};
    }
    bool anyUsed = false;
    for (const CabEntry& entry : entries) {
        anyUsed = anyUsed || entry.IsUsed();
    }
    if (!anyUsed) {
        return {CabFault::NoUsedEntry, 0};
    }
    const CabCheck overlap = FindOverlap();
    if (overlap.fault != CabFault::None) {
        return overlap;
    }
    return FindOutside();
}

CabCheck CCabFile::FindOverlap() const {
    for (std::uint32_t j = 1; j < kCabEntryCount; ++j) {
        for (std::uint32_t i = 0; i < j; ++i) {
            if (entries[i].IsUsed() && entries[j].IsUsed() && Overlaps(entries[i], entries[j])) {
                return {CabFault::Overlap, j};
            }
        }
    }
    return {};
}

// An image reaching past the container would have its reader read past the given bytes.
CabCheck CCabFile::FindOutside() const {
    for (std::uint32_t i = 0; i < kCabEntryCount; ++i) {
        // In a container of 1000 bytes a last byte of 999 fits and 1000 does not.
        if (entries[i].IsUsed() && LastByte(entries[i]) >= size) {
            return {CabFault::OutsideContainer, i};
        }
    }
    return {};
}
