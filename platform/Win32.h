// The Windows services the system calls. On Windows this is the system's own headers; elsewhere
// the platform layer declares the same names, types and constants and provides them itself, so the
// code above reads the same on both.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

using DWORD = std::uint32_t;
using BOOL = int;
using HWND = void*;
using EXECUTION_STATE = DWORD;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// Sets the calling thread's execution state and returns the previous one (0 on failure).
// With ES_CONTINUOUS the new state stays in force until the next ES_CONTINUOUS call; without it
// the call only resets the idle timer and changes nothing. While ES_SYSTEM_REQUIRED is in force
// the process holds a logind sleep inhibitor lock ("sleep", mode "block"); with no system bus or
// no logind the state is still kept and the call succeeds, the system just is not held awake.
// Thread: any; each thread has its own state. Errors: flags outside the three known ones give 0
// and change nothing.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// Brings the top-level window with the given native handle (a toolkit window's GetHandle()) to the
// front and gives it the input focus. Returns FALSE when the handle is not a top-level window.
// Thread: GUI thread only.
BOOL SetForegroundWindow(HWND window);
#endif
