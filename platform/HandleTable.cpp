// Handles and waits: one table of small numbers (multiples of 4, as the system's are) and one
// lock with one condition for every waitable state, so that a wait on several objects sees them
// change together.
#include "platform/HandleTable.h"

namespace Platform {

namespace {

constexpr std::size_t kMaxHandles = 4096;

struct SHandleTable {
    std::mutex lock;
    std::shared_ptr<CObject> objects[kMaxHandles];
    std::size_t next = 0;
};

// Never destroyed: threads that outlive main may still close or wait on handles at exit.
SHandleTable& Table() {
    static SHandleTable* table = new SHandleTable;
    return *table;
}

HANDLE ToHandle(std::size_t index) {
    return reinterpret_cast<HANDLE>((index + 1) * 4);
}

// The table index of a handle, or kMaxHandles when it cannot be one. Only the low 32 bits count,
// so a handle passed through 4 bytes still names its object.
std::size_t ToIndex(HANDLE handle) {
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
    if (value == 0 || value % 4 != 0 || value / 4 > kMaxHandles) {
        return kMaxHandles;
    }
    return value / 4 - 1;
}

std::shared_ptr<CObject> Lookup(HANDLE handle) {
    const std::size_t index = ToIndex(handle);
    if (index >= kMaxHandles) {
        return nullptr;
    }
    SHandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.objects[index];
}

bool IsWaitable(EObjectKind kind) {
    return kind == EObjectKind::Event || kind == EObjectKind::Thread;
}

} // namespace

// Never destroyed, like the table.
std::mutex& WaitMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& WaitChanged() {
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}

void WakeWaiters() {
    WaitChanged().notify_all();
}

HANDLE AddHandle(std::shared_ptr<CObject> object) {
    SHandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Numbers are handed out round the table, so a closed handle is not reused at once.
    for (std::size_t n = 0; n < kMaxHandles; ++n) {
        const std::size_t index = (table.next + n) % kMaxHandles;
        if (!table.objects[index]) {
            table.objects[index] = std::move(object);
            table.next = index + 1;
            return ToHandle(index);
        }
    }
    return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
}

void RemoveHandle(HANDLE handle) {
    const std::size_t index = ToIndex(handle);
    if (index < kMaxHandles) {
        SHandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        table.objects[index].reset();
    }
}

std::shared_ptr<CObject> FindHandle(HANDLE handle, EObjectKind kind) {
    std::shared_ptr<CObject> object = Lookup(handle);
    if (!object || object->Kind() != kind) {
        return Fail<std::shared_ptr<CObject>>(ERROR_INVALID_HANDLE, nullptr);
    }
    return object;
}

std::shared_ptr<CWaitable> FindWaitable(HANDLE handle) {
    std::shared_ptr<CObject> object = Lookup(handle);
    if (!object || !IsWaitable(object->Kind())) {
        return Fail<std::shared_ptr<CWaitable>>(ERROR_INVALID_HANDLE, nullptr);
    }
    return std::static_pointer_cast<CWaitable>(object);
}

} // namespace Platform

using namespace Platform;

BOOL CloseHandle(HANDLE handle) {
    const std::size_t index = ToIndex(handle);
    std::shared_ptr<CObject> object;
    if (index < kMaxHandles) {
        SHandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        object = std::move(table.objects[index]);
    }
    if (!object || object->Kind() == EObjectKind::Window) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    object->OnClose();
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    std::shared_ptr<CWaitable> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = FindWaitable(handles[i]);
        if (!objects[i]) {
            return WAIT_FAILED;
        }
    }
    DWORD signalled = count;
    auto anySignalled = [&] {
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->IsSignalled()) {
                signalled = i;
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(WaitMutex());
    if (!WaitUntil(lock, milliseconds, anySignalled)) {
        return WAIT_TIMEOUT;
    }
    objects[signalled]->Take();
    return WAIT_OBJECT_0 + signalled;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}
