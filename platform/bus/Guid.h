// The 128-bit identifier that names a device-interface class, in the system's layout. The bus
// names its devices' classes with it; the platform layer's GUID is this record.
#pragma once

#ifdef _WIN32
#include <guiddef.h>
#else
#include <cstdint>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) {
    bool same = a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
    for (int i = 0; i < 8; ++i) {
        same = same && a.Data4[i] == b.Data4[i];
    }
    return same;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
#endif
