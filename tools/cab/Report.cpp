/*
 * Prints a readable account of a container, from the directory down to each section, and ends with
 * the verdict. ReportContainer passes the directory to WriteDirectory and WriteImages; WriteImage
 * and WriteSection then go one level deeper each. Lengths are checked before an image or its
 * header is read, and an image that fails is noted and skipped while the others are still listed.
 * The verdict comes from VerifyContainer alone, not from the marks printed before it.
 */
#include "tools/cab/Report.h"

#include "tools/cab/Text.h"

#include <algorithm>
#include <string>

namespace CabTool {

namespace {

const char* Mark(bool good) {
    return good ? "good" : "bad";
}

void WriteDirectory(const CCabFile& directory, std::ostream& out) {
    out << "directory:\n";
    for (std::uint32_t i = 0; i < kCabEntryCount; ++i) {
        out << "  entry " << i << ": offset " << directory.Offset(i) << ", length "
            << directory.Length(i) << (directory.Entry(i).IsUsed() ? "" : " (unused)") << "\n";
    }
}

// The stored checksum's mark, from the section rules that guard it.
std::string StoredMark(BinFault fault) {
    switch (fault) {
    case BinFault::TagCharacter:
        return "not checked, the tag is broken";
    case BinFault::SectionOutside:
        return "not checked, the stored bytes reach past the image";
    case BinFault::SectionChecksum:
        return Mark(false);
    default:
        return Mark(true);
    }
}

// Packed sections are unpacked only when the image's sections can be held (CheckHoldable).
void WriteSection(const CBinFile& image, std::uint32_t i, bool unpack, std::ostream& out) {
    const BinSection& section = image.Section(i);
    const BinFault fault = image.CheckSection(i).fault;
    out << "  section " << i << " \"" << TagText(section) << "\": address "
        << HexText(section.address, 8) << ", offset " << section.offset << ", size "
        << section.size;
    if (!section.IsPacked()) {
        out << ", unpacked\n    checksum " << HexText(section.checksum, 8) << ": "
            << StoredMark(fault) << "\n";
        return;
    }
    out << ", packed to " << section.packedSize << " bytes\n    packed checksum "
        << HexText(section.packedChecksum, 8) << ": " << StoredMark(fault) << "\n    checksum "
        << HexText(section.checksum, 8) << " of the unpacked bytes: ";
    // A wrong stored checksum does not stop the unpacking, so the report shows separately whether
    // the content still comes out right. Other faults do stop it, and so does an image that
    // CheckHoldable refused.
    if (unpack && (fault == BinFault::None || fault == BinFault::SectionChecksum)) {
        const std::string failure = CheckUnpacked(image, i);
        out << (failure.empty() ? Mark(true) : Mark(false) + std::string(", ") + failure) << "\n";
    } else {
        out << "not checked\n";
    }
}

void WriteImage(const CBinFile& image, std::ostream& out) {
    // Comes before the call to Header so that no field is read from an image too short to hold
    // them all.
    if (image.Length() < kBinHeaderSize) {
        out << "  shorter than its " << kBinHeaderSize << "-byte header; not read\n";
        return;
    }
    const BinHeader& header = image.Header();
    // The unsigned conversions make one-byte fields print as numbers; streamed as they are, 65
    // would appear as the letter A.
    out << "  version " << header.version << ", build " << header.build << ", format "
        << unsigned{header.format} << ", spare " << unsigned{header.spare}
        << (image.IsBlank() ? ", blank" : "") << "\n  header checksum "
        << HexText(header.headerChecksum, 4) << ": " << Mark(image.HeaderChecksumMatches()) << "\n"
        << "  sections in use: " << unsigned{header.sectionCount} << "\n";
    const std::string holdable = CheckHoldable(image);
    if (!holdable.empty()) {
        out << "  not holdable: " << holdable << "\n";
    }
    // The count is a byte taken from the image and may exceed the table, so at most
    // kBinSectionCount entries are listed; the line already printed shows the raw count.
    const std::uint32_t listed = std::min<std::uint32_t>(header.sectionCount, kBinSectionCount);
    for (std::uint32_t i = 0; i < listed; ++i) {
        WriteSection(image, i, holdable.empty(), out);
    }
}

void WriteImages(const CCabFile& directory, std::ostream& out) {
    for (std::uint32_t i = 0; i < kCabEntryCount; ++i) {
        if (!directory.Entry(i).IsUsed()) {
            continue;
        }
        out << "image " << i << ":\n";
        // Added in 64 bits because the sum can wrap in 32: offset 0xFFFFFFF0 with length 0x20
        // gives 0x100000010, which would become 0x10 and pass.
        if (std::uint64_t{directory.Offset(i)} + directory.Length(i) > directory.Size()) {
            out << "  reaches past the end of the container; not read\n";
            continue;
        }
        WriteImage(CBinFile(directory.Data() + directory.Offset(i), directory.Length(i)), out);
    }
}

} // namespace

SVerifyResult ReportContainer(const std::uint8_t* data, std::uint32_t size, std::ostream& out) {
    const CCabFile directory(data, size);
    out << "container: " << size << " bytes\n";
    // Data too short for a directory gets only its size and the verdict.
    if (size >= kCabDirectorySize) {
        WriteDirectory(directory, out);
        WriteImages(directory, out);
    }
    const SVerifyResult result = VerifyContainer(data, size);
    out << "verdict: " << (result.valid ? "valid" : "invalid, " + result.failure) << "\n";
    return result;
}

} // namespace CabTool
