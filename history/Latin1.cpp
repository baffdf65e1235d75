/*
 * Turns Latin-1 into UTF-8 byte by byte: ASCII stays as it is, and higher bytes become two.
 */
#include "history/Latin1.h"

namespace History {

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1) {
        // Where char is signed, bytes from 0x80 up would compare as negative and pass for ASCII.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8.push_back(c);
        } else {
            // 0xE9 becomes 0xC3 0xA9: the top two bits go here, the low six below.
            utf8.push_back(static_cast<char>(0xC0 | byte >> 6));
            utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return utf8;
}

} // namespace History
