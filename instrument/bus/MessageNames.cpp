/*
 * Builds one table of message numbers and names from the message lists of three protocols and
 * searches it from front to back in either direction. The table is made at the first lookup and
 * not changed afterwards, so lookups can hand out pointers into it.
 */
#include "instrument/bus/MessageNames.h"

#include "port/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "protocol/it/ItMessages.h"
#include "protocol/ui/UiMessages.h"

#include <type_traits>
#include <vector>

namespace Instrument {

namespace {

struct SNamedMessage {
    SMessageKey key;
    std::string name;
};

// Every message of the three protocols' lists, named "protocol.Class" ("it.ReqErase").
class CMessageTable {
public:
    CMessageTable() {
        Add("ctrl.", Tarn::Port::kProtocolControl, Tarn::Protocol::Ctrl::CtrlMessages{});
        Add("it.", Tarn::Port::kProtocolImageTransfer, Tarn::Protocol::IT::ItMessages{});
        Add("ui.", Tarn::Port::kProtocolDisplay, Tarn::Protocol::UI::UiMessages{});
    }

    const std::vector<SNamedMessage>& Messages() const { return m_messages; }

private:
    // The list and the pointers ForEachMessage passes serve only for their types: the lambda reads
    // static members of the message class and never dereferences the pointer.
    template <class TList> void Add(const char* prefix, int protocol, TList list) {
        Tarn::Port::ForEachMessage(list, [&](auto* message) {
            using TMessage = std::remove_pointer_t<decltype(message)>;
            m_messages.push_back({{static_cast<uint32_t>(protocol), TMessage::kId},
                                  prefix + std::string(TMessage::kName)});
        });
    }

    std::vector<SNamedMessage> m_messages;
};

const std::vector<SNamedMessage>& Messages() {
    // A local static is built once, even when several threads make the first lookup together.
    static const CMessageTable table;
    return table.Messages();
}

} // namespace

const char* MessageName(const SMessageKey& key) {
    for (const SNamedMessage& message : Messages()) {
        if (message.key.protocolId == key.protocolId && message.key.messageId == key.messageId) {
            // Points into the static table, so callers neither free it nor copy it.
            return message.name.c_str();
        }
    }
    return nullptr;
}

std::optional<SMessageKey> FindMessage(const std::string& name) {
    for (const SNamedMessage& message : Messages()) {
        if (name == message.name) {
            return message.key;
        }
    }
    return std::nullopt;
}

} // namespace Instrument
