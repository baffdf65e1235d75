#pragma once

#include "usb/USBResult.h"

namespace Holm::USB {

// What the device manager tells its owner, the port factory. Called on the GUI thread, except
// OnError with code 15, which comes from the event-listener thread; an implementation only
// queues events.
class IFactoryCallback {
public:
    // A new device was identified in the slot.
    virtual void OnDeviceArrived(int index) = 0;
    // The slot's device has gone and the slot has been released.
    virtual void OnDeviceRemoved(int index) = 0;
    // The slot's device cannot be used: code 2 when another application holds it.
    virtual void OnDeviceError(int index, const SUSBResult& result) = 0;
    // An error of the manager itself: 12 (unknown interface class), 15 (the interrupt listener
    // stopped), 16 (listing failed) or 19 (no completion port).
    virtual void OnError(const SUSBResult& result) = 0;

protected:
    ~IFactoryCallback() = default;
};

} // namespace Holm::USB
