// The careful check of a whole firmware container, as the instrument makes it before it boots
// what it received.
#pragma once

#include "update/BinFile.h"
#include "update/CabFile.h"

#include <cstdint>
#include <string>

namespace CabTool {

// The most memory an instrument has for the unpacked sections of one image: what a careful check
// unpacks at most, whatever sizes the sections claim.
constexpr std::uint64_t kInstrumentMemorySize = 16 * 1024 * 1024;

struct SVerifyResult {
    bool valid = true;
    std::string failure; // the first rule that failed, in a sentence; empty when valid
};

// Checks, stopping at the first failure: the directory rules; that entry 0, the OS image, is used
// and does not start at offset 0; the image rules of every used entry; that its sections in use
// can be held (CheckHoldable); and that every packed section in use unpacks to exactly its size
// with its unpacked checksum (low 16 bits, as every checksum of the format is compared). So no
// more than kInstrumentMemorySize bytes are unpacked per image, each stored byte once. Reads
// only [data, data + size); data may be null when size is 0. Thread: any. Errors: reported in
// the result.
SVerifyResult VerifyContainer(const std::uint8_t* data, std::uint32_t size);

// The failed directory rule of a check, in a sentence; empty for none.
std::string DescribeCabCheck(const CabCheck& check);
// The failed image rule of a check on image, in a sentence; empty for none.
std::string DescribeBinCheck(const CBinFile& image, const BinCheck& check);
// Why an instrument could not hold the sections in use of an image (at most the sixteen of the
// table): two of them share stored bytes, or their unpacked sizes add up to more than
// kInstrumentMemorySize. Empty when it could. Unpacks nothing.
std::string CheckHoldable(const CBinFile& image);
// Why packed section i of image does not unpack to its size and unpacked checksum; empty when it
// does. The section's stored bytes must lie inside the image (CheckSection passed).
std::string CheckUnpacked(const CBinFile& image, std::uint32_t i);

} // namespace CabTool
