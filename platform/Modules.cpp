// Modules and processes: GetModuleHandleA, GetProcAddress, GetCurrentProcess, IsWow64Process.
// The program is one module; "kernel32" is the module of the system procedures this layer
// provides that callers look up by name.
#include "platform/Modules.h"

#include "platform/HandleTable.h"

#include <cstring>
#include <strings.h>

namespace {

// Distinct addresses stand for the two modules.
char programModule;
char kernelModule;

struct SProcedure {
    const char* name;
    FARPROC address;
};

const SProcedure kKernelProcedures[] = {
    {"IsWow64Process", reinterpret_cast<FARPROC>(&IsWow64Process)},
};

bool IsKernel(LPCSTR name) {
    return strcasecmp(name, "kernel32") == 0 || strcasecmp(name, "kernel32.dll") == 0;
}

} // namespace

namespace Platform {

bool IsProgramModule(HMODULE module) {
    return module == nullptr || module == &programModule;
}

} // namespace Platform

using Platform::Fail;

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr) {
        return &programModule;
    }
    if (IsKernel(moduleName)) {
        return &kernelModule;
    }
    return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (module != &kernelModule && module != &programModule) {
        return Fail<FARPROC>(ERROR_INVALID_HANDLE, nullptr);
    }
    if (module == &kernelModule && procName != nullptr && !IS_INTRESOURCE(procName)) {
        for (const SProcedure& procedure : kKernelProcedures) {
            if (std::strcmp(procedure.name, procName) == 0) {
                return procedure.address;
            }
        }
    }
    return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
}

HANDLE GetCurrentProcess() {
    return INVALID_HANDLE_VALUE;
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
    if (process != GetCurrentProcess()) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if (wow64 == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    *wow64 = FALSE;
    return TRUE;
}
