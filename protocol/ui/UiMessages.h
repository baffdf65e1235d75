#pragma once

#include "port/MsgBase.h"

#include <cstdint>

namespace Tarn::Protocol::UI {

class CUIBase;

// An instrument offers at most this many displays.
constexpr uint32_t kMaxDisplays = 8;

// The display kind that shows text.
constexpr uint32_t kTextDisplayKind = 0;

// One display of the instrument. kind kTextDisplayKind shows text; param above 1 asks for the
// progress flag; extra is not interpreted.
struct DisplayInfo {
    uint32_t kind = 0;
    uint32_t param = 0;
    uint32_t extra = 0;
};

// Display messages: stack values bound to the display protocol that builds or receives them;
// every class can be written and read, so a host and a model of the instrument share them.
// result fields are 32 bits, 0 for success, and start at 1 so that a reply never filled in
// reports failure.

// Takes the displays over.
class CReqBegin : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 0;

    explicit CReqBegin(CUIBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

class CAckBegin : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 1;

    explicit CAckBegin(CUIBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint32_t result = 1;
};

// Hands the displays back.
class CReqEnd : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 2;

    explicit CReqEnd(CUIBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

class CAckEnd : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 3;

    explicit CAckEnd(CUIBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint32_t result = 1;
};

class CQryInfo : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 4;

    explicit CQryInfo(CUIBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;
};

// The displays offered: a count byte, then that many entries of three bytes.
class CRpyInfo : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 5;

    explicit CRpyInfo(CUIBase* protocol);
    // Sends the low 8 bits of count, then at most kMaxDisplays entries.
    int Write(CBitStream& stream) override;
    // Keeps at most kMaxDisplays entries; entries beyond them stay unread.
    int Read(CBitStream& stream) override;

    uint32_t result = 1;
    uint32_t count = 0;
    DisplayInfo entries[kMaxDisplays];
};

// A text line for a display.
class CReqText : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 6;

    explicit CReqText(CUIBase* protocol);
    // Sends at most the first kTextFieldMaxChars characters of text.
    int Write(CBitStream& stream) override;
    // Keeps at most kTextFieldMaxChars - 1 characters; the rest of the body stays unread.
    int Read(CBitStream& stream) override;

    // Copies at most kTextFieldMaxChars characters; null sets an empty text.
    void SetText(const char* from);

    uint8_t display = 0;
    uint8_t reserved1 = 0;
    uint8_t reserved2 = 0;
    // Always terminated, also when it holds the longest text field.
    char text[Port::kTextFieldMaxChars + 1] = {};
};

// A progress value, 0 to 100 percent, for a display. The instrument does not answer.
class CReqProgress : public Port::CMsgBase {
public:
    static constexpr uint32_t kId = 7;

    explicit CReqProgress(CUIBase* protocol);
    int Write(CBitStream& stream) override;
    int Read(CBitStream& stream) override;

    uint8_t display = 0;
    uint8_t flag = 0;
    uint8_t reserved = 0;
    uint8_t value = 0;
};

} // namespace Tarn::Protocol::UI
