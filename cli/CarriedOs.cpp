/*
 * Reads the OS image out of the embedded container and words what it finds as text. ReadCarriedOs
 * fills one SCarriedOs in stages and returns at the first failed check, so the fields of later
 * stages keep their defaults.
 */
#include "cli/CarriedOs.h"

#include "firmware/EmbeddedFirmware.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <cstdio>

namespace Cli {

SCarriedOs ReadCarriedOs() {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    SCarriedOs os;
    os.bytes = firmware.size;
    const CCabFile cab(firmware.data, firmware.size);
    // Entry 0 holds the OS image, so an offset of 0 there is refused before the image is read
    // through it.
    if (!cab.Validate() || cab.Offset(0) == 0) {
        os.fault = "the container's directory does not validate";
        return os;
    }
    for (std::uint32_t i = 0; i < kCabEntryCount; ++i) {
        os.images += cab.Entry(i).IsUsed() ? 1 : 0;
    }
    const CBinFile image(firmware.data + cab.Offset(0), cab.Length(0));
    // Taken before the checksums are tested, so a damaged image still reports its version and
    // build beside the fault.
    os.version = image.Version();
    os.build = image.Build();
    os.sections = image.SectionCount();
    if (!image.Validate()) {
        os.fault = "the OS image's checksums do not match";
        return os;
    }
    os.valid = true;
    return os;
}

std::string FormatVersionBuild(std::uint16_t version, std::uint16_t build) {
    char text[40];
    // The version counts hundredths: 120 prints as "v1.20".
    std::snprintf(text, sizeof(text), "v%.2f build %u", version / 100.0, unsigned{build});
    return text;
}

std::string FormatCarriedOs(const SCarriedOs& os) {
    std::string text =
        "Vela Sonet 2 operating system carried: " + FormatVersionBuild(os.version, os.build) + "\n";
    text += "Container: " + std::to_string(os.bytes) + " bytes, " + std::to_string(os.images) +
            (os.images == 1 ? " image" : " images") + ", " + std::to_string(os.sections) +
            " sections in the OS image\n";
    text += os.valid ? "Checksums: verified\n" : "Checksums: FAILED: " + os.fault + "\n";
    return text;
}

} // namespace Cli
