/*
 * Turns numbers and tags into text for reports, so that no unprintable tag byte reaches the output
 * as it stands.
 */
#include "tools/cab/Text.h"

#include <cstdio>

namespace CabTool {

std::string HexText(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string TagText(const BinSection& section) {
    std::string text;
    for (const std::uint8_t byte : section.tag) {
        if (IsTagCharacter(byte)) {
            text += static_cast<char>(byte);
        } else {
            // A byte 0x0A becomes the four characters \x0A, which fit with the terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

} // namespace CabTool
