// The names of the messages of the control, image-transfer and display protocols, as a person
// watching the instrument reads them ("it.ReqErase").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Instrument {

struct SMessageKey {
    uint32_t protocolId;
    uint32_t messageId;
};

// The name of a message, or null for a number no protocol knows. Thread: any. Errors: none.
const char* MessageName(const SMessageKey& key);
// The message of a name; none for an unknown name. Thread: any. Errors: none.
std::optional<SMessageKey> FindMessage(const std::string& name);

} // namespace Instrument
