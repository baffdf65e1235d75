// Errors and texts: FormatMessageA with an English text for every error number the layer sets.
#include "platform/HandleTable.h"

#include <cstring>

namespace {

// The texts are string literals, so a pointer taken from an entry stays valid for the whole run.
struct SErrorText {
    DWORD error;
    const char* text;
};

// Each text ends as the system's do, with a line break.
const SErrorText kTexts[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_INVALID_FUNCTION, "The device does not know this function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The device or file was not found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The path was not found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this command.\r\n"},
    {ERROR_OUTOFMEMORY, "There is not enough memory to finish this operation.\r\n"},
    {ERROR_GEN_FAILURE, "The device failed or stalled the request.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_SEM_TIMEOUT, "The device did not answer in time.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data.\r\n"},
    {ERROR_INVALID_NAME, "The name is not valid.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The module was not found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The procedure was not found.\r\n"},
    {ERROR_MORE_DATA, "More data is available than the buffer holds.\r\n"},
    {WAIT_TIMEOUT, "The wait timed out.\r\n"},
    {ERROR_NO_MORE_ITEMS, "There are no more items.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "There is no text for this message number.\r\n"},
    {ERROR_ABANDONED_WAIT_0, "The wait was abandoned: its handle was closed.\r\n"},
    {ERROR_OPERATION_ABORTED, "The operation was cancelled.\r\n"},
    {ERROR_IO_INCOMPLETE, "The operation has not finished yet.\r\n"},
    {ERROR_IO_PENDING, "The operation is in progress.\r\n"},
    {ERROR_INVALID_FLAGS, "The flags are not valid.\r\n"},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "The window handle is not valid.\r\n"},
    {ERROR_CANNOT_FIND_WND_CLASS, "The window class was not found.\r\n"},
    {ERROR_CLASS_ALREADY_EXISTS, "The window class already exists.\r\n"},
    {ERROR_INVALID_USER_BUFFER, "The buffer given is not valid for this request.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The resource's data was not found.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The resource type was not found.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The resource name was not found.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "There is no text in the language asked for.\r\n"},
    {ERROR_VELA_BUS_NOT_PRIVATE,
     "The virtual USB bus directory is not private to this user: no device is listed.\r\n"},
    {ERROR_VELA_USB_NOT_PERMITTED,
     "This user may not open the instrument's USB device: install the vela-os-update package, "
     "whose udev rule grants access to the user at the seat and, from a remote shell, to the "
     "members of the plugdev group (sudo adduser $USER plugdev, then log in again); then unplug "
     "the instrument and plug it in again.\r\n"},
};

// Scans the table in order and returns null for a number without an entry, which FormatMessageA
// reports as ERROR_MR_MID_NOT_FOUND. An error number newly set by the layer therefore needs an
// entry in kTexts.
const char* TextOf(DWORD error) {
    for (const SErrorText& entry : kTexts) {
        if (entry.error == error) {
            return entry.text;
        }
    }
    return nullptr;
}

// Flags outside this mask make the call fail. Ignoring inserts is accepted and changes nothing,
// since no text in the table contains one.
constexpr DWORD kSupportedFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                  FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;

// Neutral, the user's and the system's default, and US English: the texts are English.
bool IsEnglish(DWORD language) {
    // The whole identifier must match: 0x0809, British English, is refused.
    return language == 0 || language == 0x0400 || language == 0x0800 || language == 0x0409;
}

} // namespace

using Platform::Fail;

// Returns the text's length without its terminator, or 0 on failure. The text goes either into the
// caller's buffer or into a new block, whose address is then stored through buffer.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments) {
    (void)source;
    (void)arguments;
    // The table is the one source of texts, so the system flag is required. buffer must not be
    // null in either mode: when allocating, it is the address of the caller's pointer.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & ~kSupportedFlags) != 0 ||
        buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    }
    if (!IsEnglish(languageId)) {
        return Fail(ERROR_RESOURCE_LANG_NOT_FOUND, DWORD{0});
    }
    const char* text = TextOf(messageId);
    if (text == nullptr) {
        return Fail(ERROR_MR_MID_NOT_FOUND, DWORD{0});
    }
    // The terminator is not counted here, hence the length + 1 below. "Access is denied." with its
    // line break gives 19 and takes 20 bytes.
    const DWORD length = static_cast<DWORD>(std::strlen(text));
    char* out = buffer;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // When allocating, size is a minimum: for a length of 19, size 0 gives a block of 20 bytes
        // and size 64 one of 64. The block belongs to the caller, who releases it with LocalFree.
        out = static_cast<char*>(LocalAlloc(LMEM_FIXED, length + 1 > size ? length + 1 : size));
        // The caller's pointer has not been written at this point, so it keeps its old value when
        // the allocation fails.
        if (out == nullptr) {
            return 0;
        }
        *reinterpret_cast<char**>(buffer) = out;
    } else if (size < length + 1) {
        // A text is never cut to fit: for a length of 19, size 19 fails with the buffer untouched
        // and size 20 succeeds.
        return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    }
    // Both modes have ensured room for length + 1 bytes, so the terminator is copied along with
    // the text.
    std::memcpy(out, text, length + 1);
    return length;
}
