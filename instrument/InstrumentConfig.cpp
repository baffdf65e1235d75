/*
 * Expands a short list of protocols into a full table indexed by protocol number.
 */
#include "instrument/InstrumentConfig.h"

namespace Instrument {

ProtocolVersions ListProtocols(std::initializer_list<SListedProtocol> protocols) {
    ProtocolVersions versions;
    versions.fill(kNotListed);
    for (const SListedProtocol& protocol : protocols) {
        // A negative number becomes a huge size_t, so at() throws for it too; a repeated number
        // keeps its last version.
        versions.at(static_cast<size_t>(protocol.number)) = protocol.version;
    }
    return versions;
}

} // namespace Instrument
