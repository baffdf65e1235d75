// The Windows services the system calls. On Windows this is the system's own headers; elsewhere
// the platform layer declares the same names, types and constants and provides them itself, so the
// code above reads the same on both.
//
// What differs from Windows, for every call below:
// - Handles are small numbers from one process-wide table (a handle cut to 4 bytes still names its
//   object). A handle that names nothing, or an object of the wrong kind, fails with
//   ERROR_INVALID_HANDLE. CloseHandle closes every kind of handle the layer hands out.
// - Record sizes are this build's own: callers set each cbSize field to sizeof its record (on a
//   64-bit build SP_DEVICE_INTERFACE_DATA is 32 bytes and the fixed part of
//   SP_DEVICE_INTERFACE_DETAIL_DATA_A 8), never a number copied from a 32-bit build.
// - There is no TerminateThread: killing a thread can leave a lock held or memory torn. A thread
//   is ended by asking it to return (an event it waits on, or a completion packet it recognises,
//   see PostQueuedCompletionStatus) and then waiting for its handle.
// - Device files are the devices of the driver backend (the virtual USB bus): CreateFileA opens
//   only device paths that the device-setup listing returns.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/bus/Guid.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using CHAR = char;
using ATOM = WORD;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using PBOOL = BOOL*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using PULONG_PTR = ULONG_PTR*;
using EXECUTION_STATE = DWORD;

// Every handle is an opaque pointer-sized value; the layer's handles are small table numbers.
using HANDLE = void*;
using HWND = void*;
using HDEVINFO = void*;
using HLOCAL = void*;
using HGLOBAL = void*;
using HRSRC = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HMENU = void*;
using HINSTANCE = void*;
using HMODULE = void*;

// The generic procedure address; void (*)() so that casting it to the procedure's own type
// passes the compiler's function-cast check.
using FARPROC = void (*)();
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The 128-bit identifier (GUID) is the virtual bus's record, which names device classes with it.
using LPGUID = GUID*;
using LPCGUID = const GUID*;

// ---- Error numbers (GetLastError; FormatMessageA has an English text for each) ----

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
// The layer's own errors, in the range the system leaves to applications (bit 29 set).
// The virtual USB bus directory is not the user's own private directory: nothing is listed.
constexpr DWORD ERROR_VELA_BUS_NOT_PRIVATE = 0x20000001;
// The user may not open a USB device of the maker's: the udev rule that grants access is missing.
constexpr DWORD ERROR_VELA_USB_NOT_PERMITTED = 0x20000002;

// ---- Handles and waits ----

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Closes any handle the layer handed out (event, thread, completion port, device file,
// device-information set). The object lives on while a wait or an operation still uses it.
// Thread: any. Errors: ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE object);

// Creates an event, manual-reset (stays signalled until ResetEvent) or auto-reset (one released
// waiter resets it). Security and name are not supported: both must be null. Thread: any.
// Errors: ERROR_INVALID_PARAMETER (a name or security record), ERROR_NOT_ENOUGH_MEMORY (the
// handle table is full); returns null on failure.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name);

// Signal / unsignal an event. Thread: any. Errors: ERROR_INVALID_HANDLE (not an event).
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the object is signalled or the time-out (ms, or INFINITE) passes. Events and
// threads (signalled once the thread has returned) can be waited on. An auto-reset event is reset
// by the wait it releases. Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (GetLastError:
// ERROR_INVALID_HANDLE). Thread: any.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Waits for any of count (1 to MAXIMUM_WAIT_OBJECTS) handles; returns WAIT_OBJECT_0 + the lowest
// index that is signalled (only that one is consumed when it is an auto-reset event),
// WAIT_TIMEOUT or WAIT_FAILED. waitAll = TRUE is not supported (ERROR_INVALID_PARAMETER).
// Thread: any. Errors: ERROR_INVALID_PARAMETER (count out of range, null array, waitAll),
// ERROR_INVALID_HANDLE (any handle is not an event or a thread).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- Threads ----

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts a thread running start(parameter); its return value is its exit code. stackSize 0 takes
// the default; flags must be 0 (CREATE_SUSPENDED is not supported). threadId, when given,
// receives a number unique among the process's threads. The handle is signalled when the thread
// has returned; closing it does not end the thread. Thread: any. Errors: ERROR_INVALID_PARAMETER,
// ERROR_NOT_ENOUGH_MEMORY; returns null on failure.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);

// Sets a thread's priority (THREAD_PRIORITY_LOWEST to _HIGHEST) as far as the system allows: an
// unprivileged process cannot raise a thread above normal on Linux, so a refused raise keeps the
// thread at its priority and still succeeds; the value asked is what GetThreadPriority reports.
// Thread: any. Errors: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (priority out of range).
BOOL SetThreadPriority(HANDLE thread, int priority);
// The priority last set (THREAD_PRIORITY_ERROR_RETURN for a bad handle).
int GetThreadPriority(HANDLE thread);

// Stores the thread's exit code, or STILL_ACTIVE while it runs. Thread: any.
// Errors: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (null exitCode).
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Suspends the calling thread for at least the given milliseconds (0 yields).
void Sleep(DWORD milliseconds);

// The calling thread's last error number; every call of this layer that fails sets it.
DWORD GetLastError();
void SetLastError(DWORD error);

// Ends the process at once with the given status (no destructors run).
[[noreturn]] void ExitProcess(UINT status);

// ---- I/O completion port and overlapped records ----

// One overlapped operation. Internal holds the operation's status (ERROR_IO_PENDING until it
// completes, then its error number), InternalHigh the bytes transferred. The record must stay in
// place until the operation has completed. hEvent, when set, is an event signalled on completion.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// With file INVALID_HANDLE_VALUE and no existing port: creates a completion port (key unused,
// concurrency 0 = any). With a device file opened with FILE_FLAG_OVERLAPPED and an existing
// port: associates the file with the port under key (a file joins one port once) and returns the
// port. Thread: any. Errors: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (the file is not
// overlapped or is already associated), ERROR_TOO_MANY_OPEN_FILES (no descriptor left for a new
// port to sleep on); returns null on failure.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key,
                              DWORD concurrentThreads);

// Takes the oldest completion packet, waiting up to the time-out. A packet of a successful
// operation (or one posted with PostQueuedCompletionStatus): TRUE with bytes, key and record. A
// packet of a failed operation: FALSE with its record, bytes and key, GetLastError = the
// operation's error. No packet in time: FALSE, record null, WAIT_TIMEOUT. The port's handle
// closed while waiting: FALSE, record null, ERROR_ABANDONED_WAIT_0. Thread: any; waiters are
// served in turn. Errors: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (null out pointer).
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* record,
                               DWORD milliseconds);

// Queues a packet carrying exactly the given values. A thread that waits on the port can be
// ended soundly with it: post a packet whose key (or null record) it takes as "return now", then
// wait for the thread's handle. Thread: any. Errors: ERROR_INVALID_HANDLE.
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, LPOVERLAPPED record);

// ---- Device files and I/O controls ----

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

constexpr DWORD FILE_DEVICE_UNKNOWN = 0x22;
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Opens a device path of the listing: access GENERIC_READ or GENERIC_READ | GENERIC_WRITE,
// sharing ignored (every open of a device is exclusive), OPEN_EXISTING, flags 0 (synchronous
// calls) or FILE_FLAG_OVERLAPPED; security and template must be null. Thread: any.
// Errors: ERROR_FILE_NOT_FOUND (no such device, or it does not answer), ERROR_ACCESS_DENIED
// (held by another open), ERROR_GEN_FAILURE (the device refused or broke the open),
// ERROR_SEM_TIMEOUT (no answer in 5 s), ERROR_INVALID_PARAMETER, ERROR_VELA_BUS_NOT_PRIVATE;
// returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE templateFile);

// One bulk IN / OUT transfer of up to 65,536 bytes on a device opened with write access.
// On a synchronous handle (record must be null) the call waits and stores the byte count. On an
// overlapped handle (record required, zeroed, left in place until done) it starts the transfer
// and returns FALSE with ERROR_IO_PENDING; the completion is a packet on the associated port (key
// and record) and, when the record has hEvent, that event is set. bytes may be null then.
// Thread: any; one READ and one WRITE may be outstanding per handle at a time.
// Errors (at the call or as the operation's status): ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER (size 0 or too large, record missing or given wrongly, a second
// outstanding read or write), ERROR_ACCESS_DENIED (opened for reading only),
// ERROR_DEVICE_NOT_CONNECTED (the connection has ended), ERROR_OPERATION_ABORTED (CancelIo),
// ERROR_MORE_DATA (a read longer than size: the first size bytes came), ERROR_GEN_FAILURE.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD bytesRead, LPOVERLAPPED record);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD bytesWritten, LPOVERLAPPED record);

// The outcome of an overlapped operation. wait = TRUE waits until it completes; FALSE fails with
// ERROR_IO_INCOMPLETE while it runs. A completed operation returns TRUE with its byte count, or
// FALSE with its error (and the bytes it moved). Thread: any.
// Errors: the operation's own, ERROR_IO_INCOMPLETE, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED record, LPDWORD bytes, BOOL wait);

// Cancels every read and write that the calling thread started on the handle; each completes
// with ERROR_OPERATION_ABORTED (or with its own result if it finished first). Never waits for the
// device: one that has stopped reading is let go, and its transfers end with
// ERROR_DEVICE_NOT_CONNECTED. Thread: any. Errors: ERROR_INVALID_HANDLE.
BOOL CancelIo(HANDLE file);

// One I/O control of the driver, always synchronous, on either kind of handle (record must be
// null); input up to 65,536 bytes, output room up to 65,536. bytesReturned receives the output
// size. Several threads may call it at once on one handle. Thread: any. Errors: the driver's
// status (ERROR_INVALID_FUNCTION, ERROR_GEN_FAILURE, ERROR_INVALID_PARAMETER, ...),
// ERROR_SEM_TIMEOUT (no answer in 5 s: the connection is ended), ERROR_DEVICE_NOT_CONNECTED,
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (sizes out of range, a record).
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputSize, LPVOID output,
                     DWORD outputSize, LPDWORD bytesReturned, LPOVERLAPPED record);

// ---- Device-setup listing ----

constexpr DWORD DIGCF_DEFAULT = 0x01;
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_ALLCLASSES = 0x04;
constexpr DWORD DIGCF_PROFILE = 0x08;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

// cbSize is sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), the fixed part with its padding; the
// record is allocated with room for the whole path after it.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// Lists the present device interfaces of one class (flags DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
// enumerator and window must be null): a snapshot of the bus taken now. Thread: any.
// Errors: ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS, ERROR_VELA_BUS_NOT_PRIVATE (the bus
// directory is not private: nothing is listed), ERROR_PATH_NOT_FOUND; returns
// INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);

// Fills data (cbSize = sizeof(SP_DEVICE_INTERFACE_DATA)) with member index of the set, in name
// order; deviceInfo must be null. Errors: ERROR_NO_MORE_ITEMS past the last member,
// ERROR_INVALID_USER_BUFFER (wrong cbSize), ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, const GUID* classGuid,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data);

// Writes the member's device path into detail (cbSize = sizeof the fixed part). requiredSize,
// when given, receives the bytes the whole record needs. With detail null and size 0, or too
// small a size: ERROR_INSUFFICIENT_BUFFER. Errors: ERROR_INVALID_USER_BUFFER (wrong cbSize, or a
// detail with size 0), ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (a member not of this set,
// deviceInfo given).
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo);

// Frees the set. Errors: ERROR_INVALID_HANDLE.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- Local memory ----

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Allocates fixed memory (the handle is the pointer), zeroed with LMEM_ZEROINIT. Thread: any.
// Errors: ERROR_INVALID_PARAMETER (other flags), ERROR_NOT_ENOUGH_MEMORY; returns null.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Frees memory of LocalAlloc or of FormatMessageA's allocated buffer; null is accepted. Returns
// null on success.
HLOCAL LocalFree(HLOCAL memory);

// ---- Windows and messages ----

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM PBT_APMSUSPEND = 0x4;
constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x12;
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x7;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// Registers a window class by name (its procedure is what counts; extra bytes must be 0).
// Returns a nonzero atom. Thread: GUI thread. Errors: ERROR_CLASS_ALREADY_EXISTS,
// ERROR_INVALID_PARAMETER (no name or procedure, extra bytes).
ATOM RegisterClassA(const WNDCLASSA* windowClass);
// Forgets a class; windows of it live on. Errors: ERROR_CANNOT_FIND_WND_CLASS.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a top-level window of a registered class. It is never shown on this platform: it
// exists to receive messages (no WM_CREATE is sent: nothing here has a creation record). Its
// procedure gets every message posted to it and the broadcasts WM_DEVICECHANGE (wParam
// DBT_DEVNODES_CHANGED, whenever the bus directory changes or a device connection ends on its own)
// and WM_POWERBROADCAST (PBT_APMSUSPEND / PBT_APMRESUMEAUTOMATIC when logind announces sleep and
// wake-up; never without a system bus), always on the GUI thread inside the toolkit's event loop.
// Child windows (a parent) are not supported. Thread: GUI thread. Errors:
// ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_PARAMETER; returns null on failure.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID parameter);

// Sends WM_DESTROY to the procedure and destroys the window; messages still queued for it are
// dropped. Thread: GUI thread. Errors: ERROR_INVALID_WINDOW_HANDLE.
BOOL DestroyWindow(HWND window);

// The default answer to any message: 0. Thread: GUI thread.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's procedure, to run on the GUI thread in the toolkit's event
// loop, in the order posted. Thread: any. Errors: ERROR_INVALID_WINDOW_HANDLE; ERROR_NOT_SUPPORTED
// when no toolkit application runs.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Errors and texts ----

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD MAKELANGID(WORD primary, WORD sub) {
    return static_cast<WORD>((sub << 10) | primary);
}

// The English text of a system error number, ending in "\r\n" as the system's texts do. Only
// FORMAT_MESSAGE_FROM_SYSTEM (with or without ALLOCATE_BUFFER and IGNORE_INSERTS) is supported;
// languages 0, 0x0400, 0x0800 (the defaults) and 0x0409 (the texts are English; others fail with
// ERROR_RESOURCE_LANG_NOT_FOUND). With ALLOCATE_BUFFER, buffer is taken as a char** that
// receives a LocalAlloc'ed text; otherwise size is its room in chars. Returns the text's length
// without the terminator, 0 on failure. Thread: any. Errors: ERROR_MR_MID_NOT_FOUND (no text for
// that number), ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);

// ---- Modules and processes ----

// The handle of a loaded module: null gives the program, "kernel32" (any case, with or without
// ".dll") the system module whose procedures this layer provides. Thread: any.
// Errors: ERROR_MOD_NOT_FOUND; returns null.
HMODULE GetModuleHandleA(LPCSTR moduleName);

// The address of a procedure of kernel32 that this layer provides for lookup by name
// (IsWow64Process), cast to FARPROC; call it through its own type. Errors: ERROR_PROC_NOT_FOUND,
// ERROR_INVALID_HANDLE.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// The pseudo handle of the calling process (INVALID_HANDLE_VALUE's value, as on Windows).
HANDLE GetCurrentProcess();

// Stores FALSE: a 64-bit (or native 32-bit) Linux process is never a 32-bit guest under WOW64.
// Errors: ERROR_INVALID_HANDLE (not the current process), ERROR_INVALID_PARAMETER.
BOOL IsWow64Process(HANDLE process, PBOOL wow64);

// ---- Resources ----

#define MAKEINTRESOURCEA(id)                                                                       \
    (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))))
#define IS_INTRESOURCE(name) ((reinterpret_cast<ULONG_PTR>(name) >> 16) == 0)

// Resources linked into the program: type "BIN", id 101 is the firmware container. module is
// null or the program's own module; name and type are names or MAKEINTRESOURCEA ids (type names
// compare without regard to case, as on Windows). The data stays valid and read-only for the whole
// run; nothing is to be freed. Thread: any. Errors: ERROR_RESOURCE_TYPE_NOT_FOUND,
// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_INVALID_HANDLE; FindResourceA returns null on failure,
// LoadResource and LockResource return null for a null argument, SizeofResource 0.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// ---- Power and the foreground ----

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
