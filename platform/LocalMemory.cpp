// Local memory: LocalAlloc and LocalFree, fixed blocks whose handle is their address.
#include "platform/HandleTable.h"

#include <cstdlib>

using namespace Platform;

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    if ((flags & ~LMEM_ZEROINIT) != 0) {
        return Fail<HLOCAL>(ERROR_INVALID_PARAMETER, nullptr);
    }
    // A block of 0 bytes is still a distinct block, as the system's is.
    const SIZE_T size = bytes > 0 ? bytes : 1;
    void* block = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
    return block != nullptr ? block : Fail<HLOCAL>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
