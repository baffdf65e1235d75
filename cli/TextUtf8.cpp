/*
 * Narrows toolkit text to its 8-bit bytes, keeping their explicit length, and re-encodes them from
 * Latin-1.
 */
#include "cli/TextUtf8.h"

#include "history/Latin1.h"

namespace Cli {

std::string EightBit(const wxString& text) {
    const wxCharBuffer bytes = text.To8BitData();
    return std::string(bytes.data(), bytes.length());
}

std::string Utf8(const wxString& text) {
    return History::Latin1ToUtf8(EightBit(text));
}

} // namespace Cli
