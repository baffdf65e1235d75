// Small containers for the reader and tool tests, and the edits that break or keep their rules.
#pragma once

#include "port/Sum16.h"
#include "tools/cab/Builder.h"
#include "update/BigEndian.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ContainerEdit {

using Bytes = std::vector<std::uint8_t>;

inline CabTool::SSectionDescription Section(const char* tag, std::uint32_t address, Bytes content,
                                            bool packed) {
    CabTool::SSectionDescription section;
    std::memcpy(section.tag.data(), tag, kBinTagSize);
    section.address = address;
    section.content = std::move(content);
    section.packed = packed;
    return section;
}

// size bytes counting up from first, wrapping at 256.
inline Bytes Counting(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

// A container shaped like the embedded one, small: image 0 (version 120, build 226) holds an
// odd-sized "SRA0", a packed "CODE" and an odd-sized "SRA1" last, so that image 1 follows a pad
// byte; image 1 (version 38, build 56) holds a packed "CODE" and "SRA0".
inline CabTool::SDescription SmallDescription() {
    CabTool::SImageDescription os{120, 226, kBinFormat, {}};
    os.sections.push_back(Section("SRA0", 0x20000000, Counting(203, 1), false));
    os.sections.push_back(Section("CODE", 0x30000400, Counting(6000, 7), true));
    os.sections.push_back(Section("SRA1", 0x20000800, Counting(35, 9), false));
    CabTool::SImageDescription second{38, 56, kBinFormat, {}};
    second.sections.push_back(Section("CODE", 0x30000400, Counting(3000, 3), true));
    second.sections.push_back(Section("SRA0", 0x20000000, Counting(11, 5), false));
    return {{os, second}};
}

inline Bytes SmallContainer() {
    return CabTool::BuildContainer(SmallDescription());
}

// The bytes of image i of a container, in a buffer of exactly their size.
inline Bytes ImageOf(const Bytes& container, std::uint32_t i) {
    const CCabFile directory(container.data(), static_cast<std::uint32_t>(container.size()));
    const auto first = container.begin() + directory.Offset(i);
    return Bytes(first, first + directory.Length(i));
}

// Where section entry i of the image starting at image begins.
inline std::size_t SectionAt(std::size_t image, std::uint32_t i) {
    return image + BinField::kSections + i * kBinSectionSize;
}

inline void SetU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    StoreU32BE(&bytes[at], value);
}

inline std::uint32_t GetU32(const Bytes& bytes, std::size_t at) {
    return LoadU32BE(&bytes[at]);
}

// Sets one field of section entry i of the image starting at image.
inline void SetSectionField(Bytes& bytes, std::size_t image, std::uint32_t i, std::uint32_t field,
                            std::uint32_t value) {
    SetU32(bytes, SectionAt(image, i) + field, value);
}

inline std::uint32_t ComplementSum32(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return ~sum;
}

// Makes the header checksum of the image starting at image match its header again.
inline void ResealHeader(Bytes& bytes, std::size_t image) {
    const std::uint16_t sum =
        Sum16(&bytes[image + BinField::kChecksummed], kBinHeaderSize - BinField::kChecksummed, 0);
    StoreU16BE(&bytes[image + BinField::kHeaderChecksum], static_cast<std::uint16_t>(~sum));
}

// Turns the image's table into sixteen sections (section code stays CODE, the others are tagged
// "PAKA" on) that all name code's packed stream and each claim 1 GiB unpacked: unpacked one after
// the other they would keep a check busy for minutes.
inline void NameOneStreamSixteenTimes(Bytes& bytes, std::size_t image, std::uint32_t code) {
    constexpr std::uint32_t kClaimed = 1u << 30;
    constexpr std::uint32_t kFirstTag = 0x50414B41; // "PAKA"
    bytes[image + BinField::kSectionCount] = kBinSectionCount;
    for (std::uint32_t i = 0; i < kBinSectionCount; ++i) {
        if (i != code) {
            std::copy_n(&bytes[SectionAt(image, code)], kBinSectionSize,
                        &bytes[SectionAt(image, i)]);
            SetSectionField(bytes, image, i, BinSectionField::kTag, kFirstTag + i);
        }
        SetSectionField(bytes, image, i, BinSectionField::kSize, kClaimed);
    }
    ResealHeader(bytes, image);
}

} // namespace ContainerEdit
