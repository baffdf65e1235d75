// Events: CreateEventA, SetEvent, ResetEvent.
#include "platform/Event.h"

namespace Platform {

// The size is checked before input is read. Bytes 24 00 00 00 (hex) give 0x24; of 8 bytes the
// upper four are ignored.
DWORD InputHandle(const void* input, DWORD inSize) {
    if (inSize != 4 && inSize != 8) {
        return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
           static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

// A wrong size becomes handle 0, which the table never hands out, so the lookup yields null.
std::shared_ptr<CEvent> EventOfInput(const void* input, DWORD inSize) {
    return Find<CEvent>(reinterpret_cast<HANDLE>(std::uintptr_t{InputHandle(input, inSize)}),
                        EObjectKind::Event);
}

// The wait calls this with WaitMutex() held, so one Set of an auto-reset event releases a single
// waiter although all are woken.
void CEvent::Take() {
    if (!manualReset) {
        signalled = false;
    }
}

// The waiters are woken once the lock is free for them to take.
void CEvent::Set() {
    {
        // Without the lock, a waiter between its check and its sleep could miss the change.
        std::lock_guard<std::mutex> guard(WaitMutex());
        signalled = true;
    }
    WakeWaiters();
}

// Nobody is woken, as clearing the state cannot end a wait.
void CEvent::Reset() {
    std::lock_guard<std::mutex> guard(WaitMutex());
    signalled = false;
}

} // namespace Platform

using namespace Platform;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
    if (security != nullptr || name != nullptr) {
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    return AddHandle(std::make_shared<CEvent>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle) {
    const auto event = Find<CEvent>(handle, EObjectKind::Event);
    if (!event) {
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    const auto event = Find<CEvent>(handle, EObjectKind::Event);
    if (!event) {
        return FALSE;
    }
    event->Reset();
    return TRUE;
}
