/*
 * Cuts a text to its field's size; the array's extra element leaves room for the terminator.
 */
#include "protocol/ui/UiMessages.h"

#include <algorithm>
#include <cstring>

namespace Tarn::Protocol::UI {

void CReqText::SetText(const char* from) {
    const size_t length = from == nullptr ? 0 : strnlen(from, Port::kTextFieldMaxChars);
    std::copy_n(from, length, text);
    text[length] = '\0';
}

} // namespace Tarn::Protocol::UI
