#include "instrument/bus/MessageNames.h"

#include "port/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "protocol/it/ItMessages.h"
#include "protocol/ui/UiMessages.h"

#include <array>

namespace Instrument {

namespace {

struct SNamedMessage {
    SMessageKey key;
    const char* name;
};

template <class TMessage> constexpr SNamedMessage Named(int protocol, const char* name) {
    return SNamedMessage{{static_cast<uint32_t>(protocol), TMessage::kId}, name};
}

namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;
using Tarn::Port::kProtocolControl;
using Tarn::Port::kProtocolDisplay;
using Tarn::Port::kProtocolImageTransfer;

const std::array<SNamedMessage, 38> kMessages{{
    Named<Ctrl::CQryVersion>(kProtocolControl, "ctrl.QryVersion"),
    Named<Ctrl::CRpyVersion>(kProtocolControl, "ctrl.RpyVersion"),
    Named<Ctrl::CQryProtocol>(kProtocolControl, "ctrl.QryProtocol"),
    Named<Ctrl::CRpyProtocol>(kProtocolControl, "ctrl.RpyProtocol"),
    Named<Ctrl::CReqReboot>(kProtocolControl, "ctrl.ReqReboot"),
    Named<Ctrl::CReqBoot>(kProtocolControl, "ctrl.ReqBoot"),
    Named<Ctrl::CQryVersionSpec>(kProtocolControl, "ctrl.QryVersionSpec"),
    Named<Ctrl::CRpyVersionSpec>(kProtocolControl, "ctrl.RpyVersionSpec"),
    Named<Ctrl::CReqSetSerial>(kProtocolControl, "ctrl.ReqSetSerial"),
    Named<Ctrl::CAckSetSerial>(kProtocolControl, "ctrl.AckSetSerial"),
    Named<IT::CQryInfo>(kProtocolImageTransfer, "it.QryInfo"),
    Named<IT::CRpyInfo>(kProtocolImageTransfer, "it.RpyInfo"),
    Named<IT::CReqXfrBegin>(kProtocolImageTransfer, "it.ReqXfrBegin"),
    Named<IT::CAckXfrBegin>(kProtocolImageTransfer, "it.AckXfrBegin"),
    Named<IT::CReqXfrData>(kProtocolImageTransfer, "it.ReqXfrData"),
    Named<IT::CAckXfrData>(kProtocolImageTransfer, "it.AckXfrData"),
    Named<IT::CReqXfrEnd>(kProtocolImageTransfer, "it.ReqXfrEnd"),
    Named<IT::CAckXfrEnd>(kProtocolImageTransfer, "it.AckXfrEnd"),
    Named<IT::CReqErase>(kProtocolImageTransfer, "it.ReqErase"),
    Named<IT::CAckErase>(kProtocolImageTransfer, "it.AckErase"),
    Named<IT::CReqReset>(kProtocolImageTransfer, "it.ReqReset"),
    Named<IT::CAckReset>(kProtocolImageTransfer, "it.AckReset"),
    Named<IT::CReqChecksum>(kProtocolImageTransfer, "it.ReqChecksum"),
    Named<IT::CRpyChecksum>(kProtocolImageTransfer, "it.RpyChecksum"),
    Named<IT::CReqMemDump>(kProtocolImageTransfer, "it.ReqMemDump"),
    Named<IT::CAckMemDump>(kProtocolImageTransfer, "it.AckMemDump"),
    Named<IT::CReqMemWrite>(kProtocolImageTransfer, "it.ReqMemWrite"),
    Named<IT::CAckMemWrite>(kProtocolImageTransfer, "it.AckMemWrite"),
    Named<IT::CReqUpdRefChecksum>(kProtocolImageTransfer, "it.ReqUpdRefChecksum"),
    Named<IT::CAckUpdRefChecksum>(kProtocolImageTransfer, "it.AckUpdRefChecksum"),
    Named<UI::CReqBegin>(kProtocolDisplay, "ui.ReqBegin"),
    Named<UI::CAckBegin>(kProtocolDisplay, "ui.AckBegin"),
    Named<UI::CReqEnd>(kProtocolDisplay, "ui.ReqEnd"),
    Named<UI::CAckEnd>(kProtocolDisplay, "ui.AckEnd"),
    Named<UI::CQryInfo>(kProtocolDisplay, "ui.QryInfo"),
    Named<UI::CRpyInfo>(kProtocolDisplay, "ui.RpyInfo"),
    Named<UI::CReqText>(kProtocolDisplay, "ui.ReqText"),
    Named<UI::CReqProgress>(kProtocolDisplay, "ui.ReqProgress"),
}};

} // namespace

const char* MessageName(const SMessageKey& key) {
    for (const SNamedMessage& message : kMessages) {
        if (message.key.protocolId == key.protocolId && message.key.messageId == key.messageId) {
            return message.name;
        }
    }
    return nullptr;
}

std::optional<SMessageKey> FindMessage(const std::string& name) {
    for (const SNamedMessage& message : kMessages) {
        if (name == message.name) {
            return message.key;
        }
    }
    return std::nullopt;
}

} // namespace Instrument
