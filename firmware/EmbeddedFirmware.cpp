#include "firmware/EmbeddedFirmware.h"

// Linked in from the container that vela-cab builds from os.cabdesc.
extern "C" const std::uint8_t vela_firmware_container[];
extern "C" const std::uint32_t vela_firmware_container_size;

SEmbeddedFirmware GetEmbeddedFirmware() {
    return {vela_firmware_container, vela_firmware_container_size};
}
