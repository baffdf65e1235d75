// The firmware container is a resource of the program: type "BIN", number 101.
#include "firmware/EmbeddedFirmware.h"
#include "platform/Win32.h"

#include <gtest/gtest.h>

namespace {

TEST(ResourceTest, TheEmbeddedContainerIsFoundAsBinResource101) {
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(101), "BIN");
    ASSERT_NE(resource, nullptr);
    HGLOBAL loaded = LoadResource(nullptr, resource);
    ASSERT_NE(loaded, nullptr);
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    // Pointers are compared, not contents: the resource has to be the very memory that
    // GetEmbeddedFirmware describes, not a copy.
    EXPECT_EQ(LockResource(loaded), firmware.data);
    EXPECT_EQ(SizeofResource(nullptr, resource), firmware.size);
    EXPECT_GT(firmware.size, 0u);
    // The program's own module handle finds the same resource as null does, and the type name
    // matches in either case.
    EXPECT_EQ(FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), "bin"), resource);
}

TEST(ResourceTest, MissingResourcesAreReportedByWhatIsMissing) {
    const struct {
        HMODULE module;
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    } cases[] = {
        {nullptr, MAKEINTRESOURCEA(102), "BIN", ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, "CONTAINER", "BIN", ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, MAKEINTRESOURCEA(101), "XRC", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {GetModuleHandleA("kernel32"), MAKEINTRESOURCEA(101), "BIN", ERROR_INVALID_HANDLE},
    };
    // The type is judged before the name: 101 exists under BIN, yet asking for it under XRC gives
    // the type error. A known type with an unknown number or name gives the name error.
    for (const auto& c : cases) {
        EXPECT_EQ(FindResourceA(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

} // namespace
