// Resources: FindResourceA, LoadResource, LockResource, SizeofResource over the program's linked
// resource table. The bytes are read in place for the whole run; nothing is loaded or freed.
#include "platform/HandleTable.h"
#include "platform/LinkedResource.h"
#include "platform/Modules.h"

#include <strings.h>

extern "C" const SLinkedResource vela_linked_resources[] __attribute__((weak));

namespace {

// Names compare as the system compares them: numbers by value, texts without regard to case.
bool SameName(LPCSTR asked, const char* text, std::uint16_t id) {
    if (IS_INTRESOURCE(asked)) {
        return text == nullptr && reinterpret_cast<ULONG_PTR>(asked) == id;
    }
    return text != nullptr && strcasecmp(asked, text) == 0;
}

const SLinkedResource* Table() {
    return vela_linked_resources;
}

} // namespace

using Platform::Fail;

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!Platform::IsProgramModule(module)) {
        return Fail<HRSRC>(ERROR_INVALID_HANDLE, nullptr);
    }
    if (name == nullptr || type == nullptr) {
        return Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
    }
    bool typeFound = false;
    for (const SLinkedResource* entry = Table(); entry != nullptr && entry->type != nullptr;
         ++entry) {
        if (!SameName(type, entry->type, 0)) {
            continue;
        }
        typeFound = true;
        if (SameName(name, nullptr, entry->id)) {
            return const_cast<SLinkedResource*>(entry);
        }
    }
    return Fail<HRSRC>(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND,
                       nullptr);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (!Platform::IsProgramModule(module) || resource == nullptr) {
        return Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
    }
    return const_cast<std::uint8_t*>(static_cast<const SLinkedResource*>(resource)->data);
}

LPVOID LockResource(HGLOBAL loaded) {
    return loaded;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (!Platform::IsProgramModule(module) || resource == nullptr) {
        return Fail(ERROR_INVALID_HANDLE, DWORD{0});
    }
    return *static_cast<const SLinkedResource*>(resource)->size;
}
