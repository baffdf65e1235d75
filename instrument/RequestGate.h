// What the instrument's protocol servers ask before they handle a request.
#pragma once

#include "port/MsgBase.h"

namespace Instrument {

// Thread: the thread that drives the instrument. Errors: none.
class IRequestGate {
public:
    // True when the request is to be handled now; false when the instrument cannot take it (it is
    // restarting, or it leaves the bus on this request).
    virtual bool Admit(const Tarn::Port::SMsgHeader& header) = 0;

protected:
    ~IRequestGate() = default;
};

} // namespace Instrument
