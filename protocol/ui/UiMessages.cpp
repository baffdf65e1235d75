#include "protocol/ui/UiMessages.h"

#include "protocol/ui/UIBase.h"

#include <algorithm>
#include <cstring>

namespace Tarn::Protocol::UI {

using Port::kTextFieldMaxChars;

namespace {

void WriteDisplay(CBitStream& stream, const DisplayInfo& display) {
    stream.WriteU8(static_cast<uint8_t>(display.kind));
    stream.WriteU8(static_cast<uint8_t>(display.param));
    stream.WriteU8(static_cast<uint8_t>(display.extra));
}

void ReadDisplay(CBitStream& stream, DisplayInfo& display) {
    display.kind = stream.ReadU8();
    display.param = stream.ReadU8();
    display.extra = stream.ReadU8();
}

} // namespace

CReqBegin::CReqBegin(CUIBase* protocol) : CMsgBase(protocol) {}

int CReqBegin::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqBegin::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CAckBegin::CAckBegin(CUIBase* protocol) : CMsgBase(protocol) {}

int CAckBegin::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU32(result);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CAckBegin::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    result = stream.ReadU32();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqEnd::CReqEnd(CUIBase* protocol) : CMsgBase(protocol) {}

int CReqEnd::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqEnd::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CAckEnd::CAckEnd(CUIBase* protocol) : CMsgBase(protocol) {}

int CAckEnd::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU32(result);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CAckEnd::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    result = stream.ReadU32();
    ReadTrailer(stream);
    return ByteCount(stream);
}

CQryInfo::CQryInfo(CUIBase* protocol) : CMsgBase(protocol) {}

int CQryInfo::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CQryInfo::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CRpyInfo::CRpyInfo(CUIBase* protocol) : CMsgBase(protocol) {}

int CRpyInfo::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU32(result);
    stream.WriteU8(static_cast<uint8_t>(count));
    for (uint32_t i = 0; i < std::min(count, kMaxDisplays); ++i) {
        WriteDisplay(stream, entries[i]);
    }
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CRpyInfo::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    result = stream.ReadU32();
    count = std::min<uint32_t>(stream.ReadU8(), kMaxDisplays);
    for (uint32_t i = 0; i < count; ++i) {
        ReadDisplay(stream, entries[i]);
    }
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqText::CReqText(CUIBase* protocol) : CMsgBase(protocol) {}

void CReqText::SetText(const char* from) {
    const size_t length = from == nullptr ? 0 : strnlen(from, kTextFieldMaxChars);
    std::copy_n(from, length, text);
    text[length] = '\0';
}

int CReqText::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU8(display);
    stream.WriteU8(reserved1);
    stream.WriteU8(reserved2);
    WriteText(text, stream);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqText::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    display = stream.ReadU8();
    reserved1 = stream.ReadU8();
    reserved2 = stream.ReadU8();
    ReadText(stream, text, kTextFieldMaxChars);
    ReadTrailer(stream);
    return ByteCount(stream);
}

CReqProgress::CReqProgress(CUIBase* protocol) : CMsgBase(protocol) {}

int CReqProgress::Write(CBitStream& stream) {
    WriteHeader(stream, kId, nullptr);
    stream.WriteU8(display);
    stream.WriteU8(flag);
    stream.WriteU8(reserved);
    stream.WriteU8(value);
    WriteTrailer(stream);
    return ByteCount(stream);
}

int CReqProgress::Read(CBitStream& stream) {
    ReadHeader(stream, kId, nullptr);
    display = stream.ReadU8();
    flag = stream.ReadU8();
    reserved = stream.ReadU8();
    value = stream.ReadU8();
    ReadTrailer(stream);
    return ByteCount(stream);
}

} // namespace Tarn::Protocol::UI
