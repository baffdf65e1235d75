// The directory of a firmware container ("CAB-file"): four entries, each locating one image.
#pragma once

#include <array>
#include <cstdint>

// The directory: kCabEntryCount entries of kCabEntrySize bytes at the start of the container.
constexpr std::uint32_t kCabEntryCount = 4;
constexpr std::uint32_t kCabEntrySize = 8;
constexpr std::uint32_t kCabDirectorySize = kCabEntryCount * kCabEntrySize;

// Positions of the fields inside one directory entry.
namespace CabEntryField {
constexpr std::uint32_t kOffset = 0;
constexpr std::uint32_t kLength = 4;
} // namespace CabEntryField

// An offset or length of this value marks an entry as not used.
constexpr std::uint32_t kCabUnset = 0xFFFFFFFF;

// One directory entry as read: where an image starts in the container and how long it is.
struct CabEntry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    // True when the entry locates an image: offset is set and length is neither 0 nor unset.
    bool IsUsed() const { return offset != kCabUnset && length != 0 && length != kCabUnset; }
};

// The directory rules, in the order they are checked; None when the directory is valid.
enum class CabFault {
    None,
    ShortDirectory,   // fewer than kCabDirectorySize bytes were given
    NoUsedEntry,      // none of the entries is used
    Overlap,          // two used entries share at least one byte
    OutsideContainer, // a used entry reaches past the end of the container
};

// The outcome of a directory check: the rule that failed and the entry it failed on (the later
// entry of an overlapping pair; 0 when the rule concerns no single entry).
struct CabCheck {
    CabFault fault = CabFault::None;
    std::uint32_t entry = 0;
};

// Reads a container's directory in place. The bytes stay the caller's: they are neither copied
// nor freed and must outlive the reader. Reads no byte outside [data, data + size).
// Thread: any; a reader is immutable after construction.
class CCabFile {
public:
    // Reads the directory from the start of data. A container shorter than the directory reads
    // as having no used entry and does not validate. data may be null when size is 0.
    CCabFile(const std::uint8_t* data, std::uint32_t size);

    // True when the directory is valid (Check finds no fault).
    bool Validate() const;
    // Applies the directory rules in order and reports the first that fails.
    CabCheck Check() const;

    // Entry i (0 to kCabEntryCount - 1) as read. Errors: std::out_of_range for a larger i.
    const CabEntry& Entry(std::uint32_t i) const { return entries.at(i); }
    std::uint32_t Offset(std::uint32_t i) const { return Entry(i).offset; }
    std::uint32_t Length(std::uint32_t i) const { return Entry(i).length; }

    // The container's first byte and its size, as given.
    const std::uint8_t* Data() const { return data; }
    std::uint32_t Size() const { return size; }

private:
    CabCheck FindOverlap() const;
    CabCheck FindOutside() const;

    const std::uint8_t* data;
    std::uint32_t size;
    std::array<CabEntry, kCabEntryCount> entries{};
};
