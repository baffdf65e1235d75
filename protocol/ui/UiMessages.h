#pragma once

#include "port/FieldMessage.h"

#include <cstdint>

namespace Tarn::Protocol::UI {

class CUIBase;

// An instrument offers at most this many displays.
constexpr uint32_t kMaxDisplays = 8;

// The display kind that shows text.
constexpr uint32_t kTextDisplayKind = 0;

using Port::CappedList;
using Port::Plain;
using Port::Text;

// One display of the instrument. kind kTextDisplayKind shows text; param above 1 asks for the
// progress flag; extra is not interpreted. A byte each on the wire.
struct DisplayInfo {
    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain<uint8_t>(kind), Plain<uint8_t>(param), Plain<uint8_t>(extra));
    }

    uint32_t kind = 0;
    uint32_t param = 0;
    uint32_t extra = 0;
};

// Display messages: stack values bound to the display protocol that builds or receives them,
// each listing its body's fields once; every class can be written and read, so a host and a model
// of the instrument share them. result fields are 32 bits, 0 for success, and start at 1 so that
// a reply never filled in reports failure.
template <class TMessage, uint32_t Id>
using CUIMessage = Port::CFieldMessage<TMessage, CUIBase, Id>;

// A reply that carries only its result.
template <class TMessage, uint32_t Id> class CResultReply : public CUIMessage<TMessage, Id> {
public:
    using CUIMessage<TMessage, Id>::CUIMessage;

    template <class TArchive> void Fields(TArchive& archive) { archive(Plain(result)); }

    uint32_t result = 1;
};

// Takes the displays over.
class CReqBegin : public CUIMessage<CReqBegin, 0> {
public:
    static constexpr const char* kName = "ReqBegin";
    using CFieldMessage::CFieldMessage;
};

class CAckBegin : public CResultReply<CAckBegin, 1> {
public:
    static constexpr const char* kName = "AckBegin";
    using CResultReply::CResultReply;
};

// Hands the displays back.
class CReqEnd : public CUIMessage<CReqEnd, 2> {
public:
    static constexpr const char* kName = "ReqEnd";
    using CFieldMessage::CFieldMessage;
};

class CAckEnd : public CResultReply<CAckEnd, 3> {
public:
    static constexpr const char* kName = "AckEnd";
    using CResultReply::CResultReply;
};

class CQryInfo : public CUIMessage<CQryInfo, 4> {
public:
    static constexpr const char* kName = "QryInfo";
    using CFieldMessage::CFieldMessage;
};

// The displays offered: a count byte, then that many entries. Writing sends the low 8 bits of
// count and at most kMaxDisplays entries; reading keeps at most kMaxDisplays, and entries beyond
// them stay unread.
class CRpyInfo : public CUIMessage<CRpyInfo, 5> {
public:
    static constexpr const char* kName = "RpyInfo";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(result), CappedList<uint8_t>(count, entries));
    }

    uint32_t result = 1;
    uint32_t count = 0;
    DisplayInfo entries[kMaxDisplays];
};

// A text line for a display. Writing sends at most the first kTextFieldMaxChars characters;
// reading keeps at most kTextFieldMaxChars - 1, and the rest of the body stays unread.
class CReqText : public CUIMessage<CReqText, 6> {
public:
    static constexpr const char* kName = "ReqText";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(display), Plain(reserved1), Plain(reserved2),
                Text(text, Port::kTextFieldMaxChars));
    }
    // Copies at most kTextFieldMaxChars characters; null sets an empty text.
    void SetText(const char* from);

    uint8_t display = 0;
    uint8_t reserved1 = 0;
    uint8_t reserved2 = 0;
    // Always terminated, also when it holds the longest text field.
    char text[Port::kTextFieldMaxChars + 1] = {};
};

// A progress value, 0 to 100 percent, for a display. The instrument does not answer.
class CReqProgress : public CUIMessage<CReqProgress, 7> {
public:
    static constexpr const char* kName = "ReqProgress";
    using CFieldMessage::CFieldMessage;

    template <class TArchive> void Fields(TArchive& archive) {
        archive(Plain(display), Plain(flag), Plain(reserved), Plain(value));
    }

    uint8_t display = 0;
    uint8_t flag = 0;
    uint8_t reserved = 0;
    uint8_t value = 0;
};

// Every display message, by number.
using UiMessages = Port::SMessageList<CReqBegin, CAckBegin, CReqEnd, CAckEnd, CQryInfo, CRpyInfo,
                                      CReqText, CReqProgress>;

} // namespace Tarn::Protocol::UI
