// Identification of a newly found device: its driver variant from the interface class, then,
// when the driver answers them, its descriptor, strings and vendor values.
#pragma once

#include "platform/Win32.h"
#include "port/USBDeviceInfo.h"
#include "usb/FactoryCallback.h"

#include <string>

namespace Holm::USB {

// What identification reports for a text it did not read: a device string of this text (or an
// empty one) is no serial.
constexpr const char* kUnknownText = "(unknown)";

// The four interface classes of the maker's driver, in the order they are listed.
constexpr int kInterfaceClassCount = 4;
extern const GUID* const kInterfaceClasses[kInterfaceClassCount];

// What QueryDeviceCapabilities found.
enum EIdentification : int {
    IDENTIFIED = 0,      // info filled
    IDENTIFY_IN_USE = 1, // another application holds the device
    NOT_IDENTIFIED = 2,  // unknown class, or the device could not be opened
};

// Identifies the device at path, listed under interfaceClass, into info: every field but the slot
// index and the in-use flag is overwritten when it is identified, none otherwise. An unknown class
// is reported through the callback's OnError (code 12); a device the user may not open through
// its OnDeviceError (code 1, with the system error that says what to do). The queries run on a
// thread of their own with one budget of about 1 s for the whole list, which is as long as the
// caller waits: a device that has not answered by then is not identified. Thread: the GUI thread.
EIdentification QueryDeviceCapabilities(const std::string& path, const GUID& interfaceClass,
                                        CUSBDeviceInfo* info, IFactoryCallback* callback);

// Whether identification has filled the record: a new record names no product at all.
bool IsIdentified(const CUSBDeviceInfo& info);

// Whether a device listed under the class, not identified because another application held it,
// may pass the filter: under the generic class a device names its own product, under the others
// the class's row names it. Thread: any.
bool MayPassFilter(const GUID& interfaceClass, const CDeviceFilter& filter);

} // namespace Holm::USB
