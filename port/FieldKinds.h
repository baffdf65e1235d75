// The kinds of body field a message's field list is made of. Each kind says, in one place, how
// its field is written and how it is read back; a message picks a kind per field, so that the
// wire forms and the rules of a protocol are stated once, not in a branch per message.
#pragma once

#include "port/FieldArchive.h"
#include "port/MsgBase.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace Tarn::Port {

namespace FieldWire {

template <class TWire> constexpr bool IsWireWidth() {
    return std::is_same_v<TWire, uint8_t> || std::is_same_v<TWire, uint16_t> ||
           std::is_same_v<TWire, uint32_t>;
}

template <class TWire> void Put(CBitStream& stream, TWire value) {
    static_assert(IsWireWidth<TWire>(), "a field goes on the wire as u8, u16 or u32");
    if constexpr (sizeof(TWire) == 1) {
        stream.WriteU8(value);
    } else if constexpr (sizeof(TWire) == 2) {
        stream.WriteU16(value);
    } else {
        stream.WriteU32(value);
    }
}

template <class TWire> TWire Get(CBitStream& stream) {
    static_assert(IsWireWidth<TWire>(), "a field goes on the wire as u8, u16 or u32");
    if constexpr (sizeof(TWire) == 1) {
        return stream.ReadU8();
    } else if constexpr (sizeof(TWire) == 2) {
        return stream.ReadU16();
    } else {
        return stream.ReadU32();
    }
}

template <class TWire> void PutSevenBit(CBitStream& stream, TWire value, bool sevenBit) {
    static_assert(IsWireWidth<TWire>(), "a field goes on the wire as u8, u16 or u32");
    if constexpr (sizeof(TWire) == 1) {
        WriteU8Field(stream, value, sevenBit);
    } else if constexpr (sizeof(TWire) == 2) {
        WriteU16Field(stream, value, sevenBit);
    } else {
        WriteU32Field(stream, value, sevenBit);
    }
}

template <class TWire> TWire GetSevenBit(CBitStream& stream, bool sevenBit) {
    static_assert(IsWireWidth<TWire>(), "a field goes on the wire as u8, u16 or u32");
    if constexpr (sizeof(TWire) == 1) {
        return ReadU8Field(stream, sevenBit);
    } else if constexpr (sizeof(TWire) == 2) {
        return ReadU16Field(stream, sevenBit);
    } else {
        return ReadU32Field(stream, sevenBit);
    }
}

// The wire width: TWire when given, else the field's own type.
template <class TWire, class T> using Width = std::conditional_t<std::is_void_v<TWire>, T, TWire>;

} // namespace FieldWire

// Always in the plain binary form, whatever the header asks; TWire wide on the wire.
template <class TWire, class T> struct SPlainField {
    T& value;
    void Write(CFieldWriter& writer) const {
        FieldWire::Put<TWire>(writer.Stream(), static_cast<TWire>(value));
    }
    void Read(CFieldReader& reader) const {
        value = static_cast<T>(FieldWire::Get<TWire>(reader.Stream()));
    }
};

// In the seven-bit form when the header asks for it, else plain; read back masked.
template <class TWire, class T> struct SSevenBitField {
    T& value;
    void Write(CFieldWriter& writer) const {
        FieldWire::PutSevenBit<TWire>(writer.Stream(), static_cast<TWire>(value),
                                      writer.SevenBit());
    }
    void Read(CFieldReader& reader) const {
        value = static_cast<T>(FieldWire::GetSevenBit<TWire>(reader.Stream(), reader.SevenBit()));
    }
};

// A u32 in the seven-bit form when the header asks for it, read back by putting the five bytes
// together without masking them.
struct SUnmaskedSevenBitField {
    uint32_t& value;
    void Write(CFieldWriter& writer) const {
        WriteU32Field(writer.Stream(), value, writer.SevenBit());
    }
    void Read(CFieldReader& reader) const {
        value = ReadU32FieldUnmasked(reader.Stream(), reader.SevenBit());
    }
};

// A byte always sent with its top bit clear, read back as it comes.
template <class T> struct SLowSevenBitsField {
    T& value;
    void Write(CFieldWriter& writer) const {
        writer.Stream().WriteU8(static_cast<uint8_t>(value & kSevenBitMask));
    }
    void Read(CFieldReader& reader) const { value = reader.Stream().ReadU8(); }
};

// Another field, on the wire only when the protocol the message is bound to has a version other
// than 0, whatever a received header says.
template <class TField> struct SVersionedField {
    TField field;
    void Write(CFieldWriter& writer) const {
        if (writer.Version() != 0) {
            field.Write(writer);
        }
    }
    void Read(CFieldReader& reader) const {
        if (reader.Version() != 0) {
            field.Read(reader);
        }
    }
};

// A byte block: a u32 length and that many bytes. Written from data, which the sender keeps
// alive; read in place, data pointing into the received frame (null when the block runs past the
// received bytes, which overruns the stream).
struct SBlockField {
    uint32_t& length;
    const uint8_t*& data;
    void Write(CFieldWriter& writer) const {
        writer.Stream().WriteU32(length);
        writer.Stream().WriteBytes(data, length);
    }
    void Read(CFieldReader& reader) const {
        length = reader.Stream().ReadU32();
        data = reader.Stream().ReadBytes(length);
    }
};

// A text field (WriteTextField, ReadTextField); a body has it last.
struct STextField {
    char* text;
    uint32_t capacity;
    void Write(CFieldWriter& writer) const { WriteTextField(writer.Stream(), text); }
    void Read(CFieldReader& reader) const { ReadTextField(reader.Stream(), text, capacity); }
};

// A count and as many records of their own field lists, at most N. A count above N is carried
// as it is, with no records.
template <class TWire, class TCount, class TRecord, size_t N> struct SListOrNoneField {
    TCount& count;
    TRecord (&records)[N];
    void Write(CFieldWriter& writer) const {
        FieldWire::Put<TWire>(writer.Stream(), static_cast<TWire>(count));
        Walk(writer);
    }
    void Read(CFieldReader& reader) const {
        count = static_cast<TCount>(FieldWire::Get<TWire>(reader.Stream()));
        Walk(reader);
    }
    template <class TArchive> void Walk(TArchive& archive) const {
        const size_t carried = count <= N ? count : 0;
        for (size_t i = 0; i < carried; ++i) {
            records[i].Fields(archive);
        }
    }
};

// A count and as many records of their own field lists, at most N: a larger count is sent as
// its low TWire bits with N records, and read back as N.
template <class TWire, class TCount, class TRecord, size_t N> struct SCappedListField {
    TCount& count;
    TRecord (&records)[N];
    void Write(CFieldWriter& writer) const {
        FieldWire::Put<TWire>(writer.Stream(), static_cast<TWire>(count));
        Walk(writer);
    }
    void Read(CFieldReader& reader) const {
        count = std::min<TCount>(FieldWire::Get<TWire>(reader.Stream()), N);
        Walk(reader);
    }
    template <class TArchive> void Walk(TArchive& archive) const {
        for (size_t i = 0; i < std::min<size_t>(count, N); ++i) {
            records[i].Fields(archive);
        }
    }
};

// A fixed number of records, each by its own field list.
template <class TRecord, size_t N> struct SRecordsField {
    TRecord (&records)[N];
    void Write(CFieldWriter& writer) const { Walk(writer); }
    void Read(CFieldReader& reader) const { Walk(reader); }
    template <class TArchive> void Walk(TArchive& archive) const {
        for (TRecord& record : records) {
            record.Fields(archive);
        }
    }
};

// A set of numbers below N with a byte value each: a count byte, then a number byte and a value
// byte for each number present, in ascending order. Reading clears the set first and skips the
// pairs whose number is N or more.
template <size_t N> struct SNumberedPairsField {
    bool (&present)[N];
    int (&values)[N];
    void Write(CFieldWriter& writer) const {
        CBitStream& stream = writer.Stream();
        const uint32_t countPosition = stream.GetPosition();
        stream.WriteU8(0);
        uint8_t count = 0;
        for (size_t number = 0; number < N; ++number) {
            if (present[number]) {
                stream.WriteU8(static_cast<uint8_t>(number));
                stream.WriteU8(static_cast<uint8_t>(values[number]));
                ++count;
            }
        }
        stream.WriteBitsAt(countPosition, count, kBitsPerByte);
    }
    void Read(CFieldReader& reader) const {
        CBitStream& stream = reader.Stream();
        std::fill(std::begin(present), std::end(present), false);
        const uint8_t count = stream.ReadU8();
        for (uint8_t i = 0; i < count; ++i) {
            const uint8_t number = stream.ReadU8();
            const uint8_t value = stream.ReadU8();
            if (number < N) {
                present[number] = true;
                values[number] = value;
            }
        }
    }
};

// The makers a field list calls, e.g. archive(Plain(memory), SevenBit(address)). TWire names
// the wire width where the field's own type is wider (Plain<uint8_t>(mode)).
template <class TWire = void, class T> auto Plain(T& value) {
    return SPlainField<FieldWire::Width<TWire, T>, T>{value};
}
template <class TWire = void, class T> auto SevenBit(T& value) {
    return SSevenBitField<FieldWire::Width<TWire, T>, T>{value};
}
inline SUnmaskedSevenBitField UnmaskedSevenBit(uint32_t& value) {
    return {value};
}
template <class T> SLowSevenBitsField<T> LowSevenBits(T& value) {
    return {value};
}
template <class TField> SVersionedField<TField> Versioned(const TField& field) {
    return {field};
}
inline SBlockField Block(uint32_t& length, const uint8_t*& data) {
    return {length, data};
}
inline STextField Text(char* text, uint32_t capacity) {
    return {text, capacity};
}
template <class TWire = void, class TCount, class TRecord, size_t N>
auto ListOrNone(TCount& count, TRecord (&records)[N]) {
    return SListOrNoneField<FieldWire::Width<TWire, TCount>, TCount, TRecord, N>{count, records};
}
template <class TWire = void, class TCount, class TRecord, size_t N>
auto CappedList(TCount& count, TRecord (&records)[N]) {
    return SCappedListField<FieldWire::Width<TWire, TCount>, TCount, TRecord, N>{count, records};
}
template <class TRecord, size_t N> SRecordsField<TRecord, N> Records(TRecord (&records)[N]) {
    return {records};
}
template <size_t N> SNumberedPairsField<N> NumberedPairs(bool (&present)[N], int (&values)[N]) {
    return {present, values};
}

} // namespace Tarn::Port
