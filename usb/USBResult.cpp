/*
 * Turns a transport result into a sentence for the user: the code selects a fixed text from a
 * table by linear search, and where that text has a place for it, the system's own message for the
 * stored error number is filled in.
 */
#include "usb/USBResult.h"

namespace Holm::USB {

namespace {

struct SResultText {
    int32_t code;
    const char* text; // %s stands for the system's text of the result's error number
};

// Each text goes to wxString::Format with one string argument if it contains %s, so an entry may
// hold one %s and no other conversion.
constexpr SResultText kResultTexts[] = {
    {USB_SUCCESS, "Success"},
    {USB_OPEN_FAILED, "Unable to open device: %s"},
    {USB_DEVICE_IN_USE, "Device already opened by another application"},
    {USB_READ_CANCELLED, "Bulk pipe read cancelled"},
    {USB_WRITE_CANCELLED, "Bulk pipe write cancelled"},
    {USB_READ_ALREADY_SENT, "Unable to start an async bulk read: A read already sent out"},
    {USB_INTERRUPT_CANCELLED, "Interrupt pipe read cancelled"},
    {USB_READ_FAILED, "Bulk pipe read failed: %s"},
    {USB_WRITE_FAILED, "Bulk pipe write failed: %s"},
    {USB_INTERRUPT_READ_FAILED, "Interrupt pipe read failed: %s"},
    {USB_INTERNAL_ERROR, "Unknown internal error"},
    {USB_NO_MATCHING_OVERLAPPED, "No matching overlapped structure"},
    {USB_UNDEFINED_PRODUCT, "Undefined product type"},
    {USB_NOT_SUPPORTED, "Device not supported"},
    {USB_POST_MESSAGE_FAILED, "PostMessage failed: %s"},
    {USB_WAIT_FAILED, "WaitForMultiple failed: %s"},
    {USB_BUILD_LIST_FAILED, "BuildDeviceList failed: %s"},
    {USB_REGISTER_EVENT_FAILED, "RegisterEvent failed: %s"},
    {USB_UNREGISTER_EVENT_FAILED, "UnregisterEvent failed: %s"},
    {USB_COMPLETION_PORT_FAILED, "Unable to create IOCompletionPort: %s"},
    {USB_UNKNOWN_ERROR, "Unknown error"},
};

// Reached by codes without a table entry, such as USB_UNFILLED.
constexpr const char* kUnknownResultText = "Unknown result";
// The system's default language.
constexpr DWORD kDefaultLanguage = 0x0400;

wxString SystemErrorText(DWORD error) {
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // argument, so LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are passed for them.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error, kDefaultLanguage, reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (buffer == nullptr) {
        return wxString();
    }
    wxString text = wxString::From8BitData(buffer, length);
    LocalFree(buffer);
    // The system ends its texts with a line break; here they end a sentence.
    while (text.EndsWith("\n") || text.EndsWith("\r")) {
        // One character goes per pass, so a closing "\r\n" takes two.
        text.RemoveLast();
    }
    return text;
}

} // namespace

// For example, {USB_WRITE_FAILED, 121} gives "Bulk pipe write failed: " followed by the system's
// text for 121, while {USB_DEVICE_IN_USE, 5} gives its fixed text and the 5 is not shown.
wxString GetResultText(const SUSBResult& result) {
    for (const SResultText& entry : kResultTexts) {
        if (entry.code == result.code) {
            const wxString text(entry.text);
            return text.Contains("%s") ? wxString::Format(text, SystemErrorText(result.systemError))
                                       : text;
        }
    }
    return kUnknownResultText;
}

} // namespace Holm::USB
