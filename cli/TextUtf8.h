// The toolkit's 8-bit texts (device texts are Latin-1) as UTF-8 for the terminal and JSON.
#pragma once

#include <string>
#include <wx/string.h>

namespace Cli {

// The text's 8-bit bytes, as the device or the engine gave them.
std::string EightBit(const wxString& text);
// The same as UTF-8.
std::string Utf8(const wxString& text);

} // namespace Cli
