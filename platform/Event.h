// The event object: manual or auto reset, set from any thread. Internal to platform/.
#pragma once

#include "platform/HandleTable.h"

namespace Platform {

class CEvent : public CWaitable {
public:
    CEvent(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
    EObjectKind Kind() const override { return EObjectKind::Event; }
    bool IsSignalled() const override { return signalled; }
    void Take() override;
    // Both take WaitMutex() themselves.
    void Set();
    void Reset();

private:
    const bool manualReset;
    bool signalled;
};

} // namespace Platform
