// Error texts and the module calls the transport makes before it talks to the driver.
#include "platform/Win32.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// With the allocate flag the buffer argument is the address of a pointer that the call fills in,
// so SystemText passes &text cast to LPSTR with size 0 and frees the result itself. Ignoring
// inserts is what lets the argument list be null.
constexpr DWORD kSystemText =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;

// Gives the text for an error number, or an empty string when the call returns length 0.
std::string SystemText(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(kSystemText, nullptr, error, 0x0400,
                                        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The length decides, not the pointer: after a failure text may still be null, and a
    // std::string must not be built from that. The copy is taken here because the next line frees
    // the buffer.
    std::string result = length > 0 ? std::string(text, length) : std::string();
    LocalFree(text);
    return result;
}

// Five texts are compared word for word; the longer list below is held only to a form, so its
// wording can change without breaking the test.
TEST(FormatMessageTest, EveryErrorTheLayerSetsHasAnEnglishText) {
    const struct {
        DWORD error;
        const char* text;
    } cases[] = {
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\r\n"},
        {ERROR_OPERATION_ABORTED, "The operation was cancelled.\r\n"},
        {ERROR_SEM_TIMEOUT, "The device did not answer in time.\r\n"},
        {ERROR_VELA_BUS_NOT_PRIVATE,
         "The virtual USB bus directory is not private to this user: no device is listed.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemText(c.error), c.text);
    }
    // ERROR_SUCCESS and WAIT_TIMEOUT are in the list too: a caller may pass on whatever
    // GetLastError gave it, so these need a text as well.
    const DWORD layerErrors[] = {ERROR_SUCCESS,
                                 ERROR_INVALID_FUNCTION,
                                 ERROR_FILE_NOT_FOUND,
                                 ERROR_PATH_NOT_FOUND,
                                 ERROR_INVALID_HANDLE,
                                 ERROR_NOT_ENOUGH_MEMORY,
                                 ERROR_GEN_FAILURE,
                                 ERROR_NOT_SUPPORTED,
                                 ERROR_INVALID_PARAMETER,
                                 ERROR_INSUFFICIENT_BUFFER,
                                 ERROR_MOD_NOT_FOUND,
                                 ERROR_PROC_NOT_FOUND,
                                 ERROR_MORE_DATA,
                                 WAIT_TIMEOUT,
                                 ERROR_NO_MORE_ITEMS,
                                 ERROR_ABANDONED_WAIT_0,
                                 ERROR_IO_INCOMPLETE,
                                 ERROR_IO_PENDING,
                                 ERROR_INVALID_FLAGS,
                                 ERROR_INVALID_WINDOW_HANDLE,
                                 ERROR_CANNOT_FIND_WND_CLASS,
                                 ERROR_CLASS_ALREADY_EXISTS,
                                 ERROR_INVALID_USER_BUFFER,
                                 ERROR_RESOURCE_TYPE_NOT_FOUND,
                                 ERROR_RESOURCE_NAME_NOT_FOUND,
                                 ERROR_RESOURCE_LANG_NOT_FOUND,
                                 ERROR_MR_MID_NOT_FOUND};
    for (DWORD error : layerErrors) {
        const std::string text = SystemText(error);
        // More than four characters means at least three besides the closing line break, so a text
        // of "\r\n" alone does not pass.
        EXPECT_GT(text.size(), 4u) << error;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << error;
    }
}

// Covers both ways of passing the buffer: one the call allocates, which must leave the pointer
// null on failure, and one the caller supplies with its size.
TEST(FormatMessageTest, UnknownNumbersAndSmallBuffersFail) {
    char* text = nullptr;
    EXPECT_EQ(
        FormatMessageA(kSystemText, nullptr, 123456, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(text, nullptr);

    // Without the allocate flag the size argument is the real room. The text has 17 visible
    // characters plus "\r\n", 19 in all, and needs a 20th for the terminator: 8 bytes fail with 0,
    // 64 are enough. The returned count leaves the terminator out.
    char room[8];
    const DWORD fromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    EXPECT_EQ(
        FormatMessageA(fromSystem, nullptr, ERROR_ACCESS_DENIED, 0, room, sizeof(room), nullptr),
        0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char enough[64];
    EXPECT_EQ(FormatMessageA(fromSystem, nullptr, ERROR_ACCESS_DENIED, 0, enough, sizeof(enough),
                             nullptr),
              19u);
    EXPECT_STREQ(enough, "Access is denied.\r\n");
}

using IsWow64ProcessFunction = BOOL (*)(HANDLE, PBOOL);

TEST(ModuleTest, ASixtyFourBitProcessIsNotUnderWow64) {
    HMODULE kernel = GetModuleHandleA("kernel32");
    ASSERT_NE(kernel, nullptr);
    // Letter case and the .DLL ending make no difference: both spellings must give the same module
    // handle.
    EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), kernel);
    auto isWow64 =
        reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(kernel, "IsWow64Process"));
    ASSERT_NE(isWow64, nullptr);
    // Starts as TRUE so that the FALSE expected below can only come from the call writing its
    // answer.
    BOOL wow64 = TRUE;
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);

    EXPECT_EQ(GetProcAddress(kernel, "NoSuchProcedure"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleA("user32"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

} // namespace
