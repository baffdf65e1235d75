/*
 * Keeps the table of protocols by number and spreads port events over it. Every slot starts with
 * the shared placeholder and gets it back on Unregister, so the Notify loops call through each
 * slot without a null check. The table holds plain pointers and deletes nothing, so a protocol has
 * to stay alive while it occupies a slot.
 */
#include "port/PortBase.h"

#include "port/ProtocolBase.h"

#include <iterator>

namespace Tarn::Port {

namespace {

// Texts of the framework's codes, PORT_ERROR_FAILURE upwards.
constexpr const char* kErrorTexts[] = {
    "Port failure",          "Message CRC error", "Buffer size error", "Unknown protocol",
    "Unregistered protocol", "Send failed",       "Unknown message",
};

bool IsSlot(int id) {
    return id >= 0 && id < CPortBase::kSlotCount;
}

bool IsFrameworkCode(int code) {
    // Seven texts cover codes 1 to 7, and code 2 picks index 1. A new framework code needs its
    // text at the matching place.
    return code >= PORT_ERROR_FAILURE &&
           code < PORT_ERROR_FAILURE + static_cast<int>(std::size(kErrorTexts));
}

} // namespace

CPortBase::CPortBase() {
    for (CProtocolBase*& slot : m_protocols) {
        slot = &CProtocolDummy::Instance();
    }
}

int CPortBase::Register(CProtocolBase* protocol) {
    const int id = protocol->GetProtocolId();
    if (!IsSlot(id)) {
        return -1;
    }
    m_protocols[id] = protocol;
    return id;
}

int CPortBase::Unregister(CProtocolBase* protocol) {
    const int id = protocol->GetProtocolId();
    if (!IsSlot(id)) {
        return -1;
    }
    m_protocols[id] = &CProtocolDummy::Instance();
    return id;
}

bool CPortBase::IsRegistered(const CProtocolBase* protocol) const {
    for (const CProtocolBase* slot : m_protocols) {
        // Only addresses are compared; the protocol passed in is not called.
        if (slot == protocol) {
            return true;
        }
    }
    return false;
}

// Slots are read afresh for each call: a protocol may register or unregister from its handler.
void CPortBase::NotifyConnect() {
    // A protocol that the handler of slot 3 puts into slot 5 is still called in this pass, one put
    // into slot 2 is not.
    for (int id = 0; id < kSlotCount; ++id) {
        m_protocols[id]->OnConnect();
    }
}

void CPortBase::NotifyDisconnect() {
    for (int id = 0; id < kSlotCount; ++id) {
        m_protocols[id]->OnDisconnect();
    }
}

void CPortBase::NotifyError(const SPortError& error) {
    for (int id = 0; id < kSlotCount; ++id) {
        m_protocols[id]->OnError(error);
    }
}

wxString CPortBase::ErrorText(const SPortError& error) const {
    if (IsFrameworkCode(error.code)) {
        return kErrorTexts[error.code - PORT_ERROR_FAILURE];
    }
    return PortErrorText(error);
}

} // namespace Tarn::Port
