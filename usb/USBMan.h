#pragma once

#include "platform/Win32.h"
#include "port/USBDeviceInfo.h"
#include "usb/DeviceSlot.h"
#include "usb/FactoryCallback.h"
#include "usb/Identification.h"
#include "usb/USBDeviceDriverList.h"

#include <memory>
#include <string>
#include <vector>
#include <wx/timer.h>

namespace Holm::USB {

// The window message that asks for the next bulk read of a slot (wParam: the slot index).
constexpr UINT WM_USB_NEXT_READ = WM_USER + 1;
// The window message that reports that a slot's connection has ended (wParam: the slot index).
constexpr UINT WM_USB_CONNECTION_ENDED = WM_USER + 2;

// What the worker threads touch, kept apart from the manager: a thread that has not ended when
// the manager goes keeps it, and what it names, alive.
struct SWorkers {
    SDeviceSlot* slots = nullptr;
    int slotCount = 0;
    HWND window = nullptr;
    HANDLE completionPort = nullptr;
    HANDLE stopEvent = nullptr;
    HANDLE* slotEvents = nullptr;
    IFactoryCallback* callback = nullptr;
};

// The single USB device manager: finds the maker's devices at start and 250 ms after the last
// of every burst of device changes, identifies each new one into a free slot and reports arrivals
// and removals to its owner; it owns the slots' I/O engine with its two worker threads (interrupt
// listener, I/O completion) and the hidden window "USBEventWindow" that receives device-change,
// power, next-read and connection-ended messages. A slot whose connection ends is reported as
// removed; a device still listed then is identified again by a rescan and arrives anew. Built, used
// and destroyed on the GUI thread; the worker threads reach only the slots, the slots' callbacks
// and, for code 15, the owner's OnError. One manager exists at a time.
class CUSBMan : public wxTimer {
public:
    // slotCount below 64 (the wait-list limit).
    CUSBMan(IFactoryCallback* callback, int slotCount);
    CUSBMan(const CUSBMan&) = delete;
    CUSBMan& operator=(const CUSBMan&) = delete;
    // Ends both worker threads (each finishes what it is doing), then frees the machinery.
    // Streams close their slots before the manager goes. A thread that has not ended in 10 s
    // keeps what it touches: the slots, the events, the completion port and the threads' own
    // records stay allocated until the process ends (said on standard error).
    ~CUSBMan() override;

    // (Re)starts the one-shot rescan timer for 250 ms.
    void RequestRescan();
    // Timer expiry: the rescan.
    void Notify() override;

    int GetSlotCount() const { return m_slotCount; }
    // The slot's record, or null for a free slot or an index outside the slots.
    CUSBDeviceInfo* GetDeviceInfo(int index) const;
    bool IsOpen(int index) const;
    // The slot is open, with callback the stream that opened it.
    bool IsOpenFor(int index, const IStreamCallback* callback) const;
    bool HasDevicePath(int index) const;
    // The slot's device path; empty for a free slot or an index outside the slots.
    const std::string& GetDevicePath(int index) const;
    // Rescans finished so far: after the first, every device present at start has been
    // identified (or found busy, not permitted or not identifiable) and reported.
    int GetScanCount() const { return m_scanCount; }
    // Whether the slot's device may pass the filter: its record matches, or it has not been
    // identified (another application held it) and its interface class allows it.
    bool MayMatch(int index, const CDeviceFilter& filter) const;
    // Identifies the slot's device again into a new record, the in-use mark cleared: an arrival
    // is reported when it is identified now; a device still held keeps the mark and is reported
    // no more. A free, open or out-of-range slot is left alone (NOT_IDENTIFIED).
    EIdentification Reidentify(int index);
    void SetInUse(int index, bool inUse);
    int GetKnownDeviceCount() const { return m_known.Count(); }
    // The hidden window that takes the manager's messages.
    HWND GetWindow() const { return m_window; }

    // Opens the slot's device for overlapped I/O with the callback and, when startReading, starts
    // its first bulk read. Throws XUSBException: 2 held by another application or already open
    // (the owner has had OnDeviceError), 1 any other open failure, 9 or 17 at the interrupt pipe
    // (the device is closed again), 19 or 7 when reading could not start (the device is closed
    // again).
    void OpenPort(int index, IStreamCallback* callback, bool startReading);
    // Starts a bulk read; throws 5 when one is outstanding, 7 when it cannot start.
    bool ReadAsync(int index, uint8_t* buffer, DWORD size);
    // The name under which a test shortens the writes' 5000 ms waits in a test build.
    static constexpr const char* kWriteTimeoutVariable = "VELA_TEST_WRITE_TIMEOUT_MS";
    // The name under which a test shortens the 10000 ms a shutdown waits for each thread.
    static constexpr const char* kThreadEndTimeoutVariable = "VELA_TEST_THREAD_END_TIMEOUT_MS";
    // Copies length bytes (1 to 49152) into the slot's write buffer and starts a bulk write;
    // returns its sequence number. Waits up to 5000 ms for an earlier write's completion. Throws 8.
    // A connection that has ended is no write failure: the write is lost with it, and the
    // device's removal follows.
    int WriteAsync(int index, const uint8_t* data, DWORD length, uintptr_t tag);
    // Writes from the caller's buffer and waits up to 5000 ms; returns the bytes written. Throws
    // 8. A write given up on stays outstanding until its completion arrives, so data must stay
    // valid until then.
    DWORD WriteSync(int index, const uint8_t* data, DWORD length);
    // Ends the slot's transfers and closes its device; no callback is made for the slot
    // afterwards. Throws 18 when unregistering the interrupt event failed (the device is closed
    // all the same).
    void ClosePort(int index);

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    static DWORD WINAPI EventListenerThread(LPVOID workers);
    static DWORD WINAPI IOCompletionThread(LPVOID workers);

    void Init();
    void CreateWindowAndEvents();
    void StartThreads();
    bool StopListener();
    bool StopCompletionThread();
    void FreeSlots();

    // Rescan.
    void UpdateDeviceList();
    std::vector<SDeviceEntry> BuildDeviceList();
    void ListClass(const GUID& interfaceClass, std::vector<SDeviceEntry>& present);
    void HandleRemovedDevices(const std::vector<std::string>& paths);
    void HandleAddedDevices(const std::vector<SDeviceEntry>& entries);
    // Identifies the slot's device into a new record; a device held elsewhere is marked in use.
    EIdentification Identify(int index, const GUID& interfaceClass);
    int FindSlot(const std::string& path) const;
    int FindFreeSlot() const;
    void ReleaseSlot(int index);
    void ResetSlot(int index);

    // Window messages, on the GUI thread.
    void OnSuspend();
    void OnResume();
    void OnNextRead(int index);
    void OnConnectionEnded(int index);

    // Interrupt pipe; the listener's part on its thread.
    static void ListenForInterrupts(const SWorkers& workers);
    static void ReadInterrupt(HWND window, SDeviceSlot& slot);
    SUSBResult DrainInterrupt(SDeviceSlot& slot);
    SUSBResult RegisterEvent(SDeviceSlot& slot, HANDLE event, DWORD code, int32_t failure);
    void DisarmInterrupt(SDeviceSlot& slot);

    // Completion side, on the I/O-completion thread.
    static void CompleteTransfers(const SWorkers& workers);
    static void DispatchCompletion(const SWorkers& workers, ULONG_PTR key, OVERLAPPED* record);
    static void ReadDone(const SWorkers& workers, int index);
    static void WriteDone(HWND window, SDeviceSlot& slot);

    // Slot I/O helpers.
    SDeviceSlot* SlotAt(int index) const;
    SDeviceSlot& CheckedSlot(int index, int32_t failure) const;
    void OpenInterruptPipe(int index);
    void BeginReading(int index);
    void StartFirstRead(int index);
    void RequestRead(int index);
    void ReportReadFailure(SDeviceSlot& slot, const SUSBResult& result);
    // Any thread: the slot's connection has ended; the GUI thread (through window) is asked, once,
    // to report it.
    static void EndConnection(HWND window, SDeviceSlot& slot);
    void WaitForWriteCompletion(SDeviceSlot& slot, DWORD timeoutMs);
    DWORD AwaitSyncWrite(SDeviceSlot& slot);
    void CancelTransfers(int index);
    void AwaitTransfersEnd(SDeviceSlot& slot);
    static void MarkClosed(SDeviceSlot& slot);

    IFactoryCallback* m_callback;
    CUSBDeviceDriverList m_known;
    HANDLE m_completionPort = nullptr;
    // Owned; kept with m_workers for a thread that outlives the manager.
    SDeviceSlot* m_slots = nullptr;
    int m_slotCount;
    HWND m_window = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE* m_slotEvents = nullptr;
    HANDLE m_listenerThread = nullptr;
    HANDLE m_completionThread = nullptr;
    int m_scanCount = 0;
    SWorkers* m_workers = nullptr;
};

} // namespace Holm::USB
