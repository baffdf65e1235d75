/*
 * Defines the acknowledgements' shared constructor here, where CITBase is a complete type.
 */
#include "protocol/it/ItMessages.h"

#include "protocol/it/ITBase.h"

namespace Tarn::Protocol::IT {

CAckBase::CAckBase(CITBase* protocol, uint32_t messageId)
    : CMsgBase(protocol), m_messageId(messageId) {}

} // namespace Tarn::Protocol::IT
