// Threads: CreateThread, SetThreadPriority, GetThreadPriority, GetExitCodeThread, Sleep, the
// per-thread last error and ExitProcess. A thread is a detached pthread whose object records its
// exit; a thread is ended only by returning (no TerminateThread: see Win32.h).
#include "platform/HandleTable.h"

#include <atomic>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Platform {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
std::atomic<DWORD> nextThreadId{1};

// Nice values for the priorities, THREAD_PRIORITY_LOWEST to _HIGHEST.
constexpr int kNice[] = {10, 5, 0, -5, -10};

class CThread : public CWaitable {
public:
    CThread(LPTHREAD_START_ROUTINE routine, LPVOID argument)
        : start(routine), parameter(argument) {}
    EObjectKind Kind() const override { return EObjectKind::Thread; }
    bool IsSignalled() const override { return finished; }

    void Run() {
        {
            std::lock_guard<std::mutex> guard(WaitMutex());
            systemId = static_cast<pid_t>(syscall(SYS_gettid));
            ApplyPriority();
        }
        const DWORD code = start(parameter);
        std::lock_guard<std::mutex> guard(WaitMutex());
        exitCode = code;
        finished = true;
        WakeWaiters();
    }

    void SetPriority(int value) {
        std::lock_guard<std::mutex> guard(WaitMutex());
        priority = value;
        ApplyPriority();
    }
    int Priority() {
        std::lock_guard<std::mutex> guard(WaitMutex());
        return priority;
    }
    DWORD ExitCode() {
        std::lock_guard<std::mutex> guard(WaitMutex());
        return finished ? exitCode : STILL_ACTIVE;
    }

private:
    // With WaitMutex() held. An unprivileged process may not raise a thread above normal: the
    // refusal leaves the thread as it is, which is as far as the system allows.
    void ApplyPriority() {
        if (systemId != 0 && !finished) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(systemId),
                        kNice[priority - THREAD_PRIORITY_LOWEST]);
        }
    }

    const LPTHREAD_START_ROUTINE start;
    const LPVOID parameter;
    pid_t systemId = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
};

} // namespace

} // namespace Platform

using namespace Platform;

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
    (void)stackSize;
    if (security != nullptr || start == nullptr || flags != 0) {
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    auto thread = std::make_shared<CThread>(start, parameter);
    const HANDLE handle = AddHandle(thread);
    if (handle == nullptr) {
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = nextThreadId++;
    }
    // The running thread keeps its object, so closing the handle early does not end it.
    std::thread([thread] { thread->Run(); }).detach();
    return handle;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    const auto thread = Find<CThread>(handle, EObjectKind::Thread);
    if (!thread) {
        return FALSE;
    }
    if (priority < THREAD_PRIORITY_LOWEST || priority > THREAD_PRIORITY_HIGHEST) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    thread->SetPriority(priority);
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    const auto thread = Find<CThread>(handle, EObjectKind::Thread);
    return thread ? thread->Priority() : 0x7FFFFFFF;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    const auto thread = Find<CThread>(handle, EObjectKind::Thread);
    if (!thread) {
        return FALSE;
    }
    if (exitCode == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    *exitCode = thread->ExitCode();
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void ExitProcess(UINT status) {
    std::_Exit(static_cast<int>(status));
}
