// The layer's kernel objects and the one table whose small numbers are their handles. Internal to
// platform/: callers see only HANDLE values.
#pragma once

#include "platform/Win32.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Platform {

enum class EObjectKind { Event, Thread, CompletionPort, DeviceFile, DeviceInfoSet, Window };

class CObject {
public:
    virtual ~CObject() = default;
    virtual EObjectKind Kind() const = 0;
    // The handle was closed; the object lives on while a wait or an operation holds it.
    virtual void OnClose() {}
};

// An object that waits can be released by: events and threads. Its state is guarded by
// WaitMutex(); whoever changes it calls WakeWaiters() after the change, with the mutex held or
// just after letting it go.
class CWaitable : public CObject {
public:
    virtual bool IsSignalled() const = 0;
    // The wait that saw it signalled takes it (an auto-reset event resets).
    virtual void Take() {}
};

std::mutex& WaitMutex();
void WakeWaiters();
// Waits on WaitMutex() (held by lock) until done() or the time-out (ms, or INFINITE); returns
// done()'s last value.
template <typename Done>
bool WaitUntil(std::unique_lock<std::mutex>& lock, DWORD milliseconds, Done done);

// Adds an object; returns its handle, or null with ERROR_NOT_ENOUGH_MEMORY when the table is full.
HANDLE AddHandle(std::shared_ptr<CObject> object);
// Takes a handle out of the table (windows, which CloseHandle does not close).
void RemoveHandle(HANDLE handle);
// The object of a handle, when it is of the kind asked; otherwise null with ERROR_INVALID_HANDLE.
std::shared_ptr<CObject> FindHandle(HANDLE handle, EObjectKind kind);
template <typename T> std::shared_ptr<T> Find(HANDLE handle, EObjectKind kind) {
    return std::static_pointer_cast<T>(FindHandle(handle, kind));
}
// The object of any waitable handle (event or thread), or null with ERROR_INVALID_HANDLE.
std::shared_ptr<CWaitable> FindWaitable(HANDLE handle);

// Fails a call: sets the thread's last error and returns the given failure value.
template <typename T> T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

std::condition_variable& WaitChanged();

template <typename Done>
bool WaitUntil(std::unique_lock<std::mutex>& lock, DWORD milliseconds, Done done) {
    if (milliseconds == INFINITE) {
        WaitChanged().wait(lock, done);
        return true;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return WaitChanged().wait_until(lock, deadline, done);
}

} // namespace Platform
