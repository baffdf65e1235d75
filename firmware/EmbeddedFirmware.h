// The firmware container linked into the program.
#pragma once

#include <cstdint>

// Read-only bytes of the container, valid for the whole run of the program; never freed.
struct SEmbeddedFirmware {
    const std::uint8_t* data;
    std::uint32_t size;
};

// Returns where the embedded container lies. Thread: any. Errors: none.
SEmbeddedFirmware GetEmbeddedFirmware();
