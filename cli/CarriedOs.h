// The operating system this program carries: the embedded firmware container, checked.
#pragma once

#include <cstdint>
#include <string>

namespace Cli {

struct SCarriedOs {
    bool valid = false;
    // Why the container does not validate; empty when valid.
    std::string fault;
    std::uint16_t version = 0;
    std::uint16_t build = 0;
    std::uint32_t bytes = 0;
    // Images in the container's directory, and sections in its OS image.
    std::uint32_t images = 0;
    std::uint32_t sections = 0;
};

// Checks the embedded container as the engine does before an update: its directory, then every
// checksum of its OS image. Thread: any.
SCarriedOs ReadCarriedOs();

// "v1.20 build 226": the version as the window shows it, with the build always.
std::string FormatVersionBuild(std::uint16_t version, std::uint16_t build);

// The text of the info command.
std::string FormatCarriedOs(const SCarriedOs& os);

} // namespace Cli
