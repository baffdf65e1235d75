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

// The event handle an I/O control's input names (4 or 8 bytes): its low 32 bits, little-endian;
// 0 for an input of another size.
DWORD InputHandle(const void* input, DWORD inSize);
// The event that input names; null when it names none.
std::shared_ptr<CEvent> EventOfInput(const void* input, DWORD inSize);

} // namespace Platform
