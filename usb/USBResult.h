// The outcome of every transport operation, its text, and the exception that carries it.
#pragma once

#include "platform/Win32.h"

#include <cstdint>
#include <exception>
#include <wx/string.h>

namespace Holm::USB {

// The transport's result codes. Some exist only for their text: nothing in the transport raises
// them, but an error code received from elsewhere may name them.
enum EUSBResult : int32_t {
    USB_SUCCESS = 0,
    USB_OPEN_FAILED = 1,
    USB_DEVICE_IN_USE = 2,
    USB_READ_CANCELLED = 3,
    USB_WRITE_CANCELLED = 4,
    USB_READ_ALREADY_SENT = 5,
    USB_INTERRUPT_CANCELLED = 6,
    USB_READ_FAILED = 7,
    USB_WRITE_FAILED = 8,
    USB_INTERRUPT_READ_FAILED = 9,
    USB_INTERNAL_ERROR = 10,
    USB_NO_MATCHING_OVERLAPPED = 11,
    USB_UNDEFINED_PRODUCT = 12,
    USB_NOT_SUPPORTED = 13,
    USB_POST_MESSAGE_FAILED = 14,
    USB_WAIT_FAILED = 15,
    USB_BUILD_LIST_FAILED = 16,
    USB_REGISTER_EVENT_FAILED = 17,
    USB_UNREGISTER_EVENT_FAILED = 18,
    USB_COMPLETION_PORT_FAILED = 19,
    USB_UNKNOWN_ERROR = 33,
    USB_UNFILLED = 34, // a record that has not been filled yet
};

// code is an EUSBResult; systemError the system's error number (GetLastError) captured when the
// failure happened, 0 when there is none.
struct SUSBResult {
    int32_t code = USB_UNFILLED;
    DWORD systemError = 0;
};

// The result's text, with the system's own text for systemError where the text has a place for
// it (empty when the system has none). A new string on every call. Thread: any.
wxString GetResultText(const SUSBResult& result);

// Thrown by value by the transport's synchronous operations and caught by reference; what()
// carries no text: GetResultText of the result gives it.
class XUSBException : public std::exception {
public:
    explicit XUSBException(const SUSBResult& result) : m_result(result) {}

    const SUSBResult& GetResult() const { return m_result; }

private:
    SUSBResult m_result;
};

} // namespace Holm::USB
