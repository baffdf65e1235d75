// The owner of an image-transfer client, as the client sees it.
#pragma once

#include <cstdint>

// Called by the client on the GUI thread, from inside its own reply and time-out handlers; the
// owner may delete the client only after the call has returned.
class IITFinish {
public:
    // The transfer has ended: true once the instrument acknowledged the whole image, false after
    // a failure the client has already shown.
    virtual void ITProtocolFinished(bool ok) = 0;
    // The client has placed code in the instrument's memory; the instrument is to start it there.
    virtual void BootCode(uint32_t address) = 0;
    // What the owner knows of the connected instrument.
    virtual void GetTargetInfo(int32_t& productId, uint16_t& bootVersion, uint16_t& bootBuild) = 0;

protected:
    ~IITFinish() = default;
};
