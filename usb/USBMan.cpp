// The device manager's machinery and its device list: start-up, the hidden window, the worker
// threads, the rescan, power and the shutdown. The slots' I/O is in USBManIO.cpp.
#include "usb/USBMan.h"

#include "port/ShortenedWait.h"

#include <algorithm>
#include <cstdio>

namespace Holm::USB {

namespace {

constexpr const char* kWindowClass = "USBEventWindow";
constexpr const char* kWindowTitle = "NULL";
constexpr int kWindowWidth = 200;
constexpr int kWindowHeight = 150;
// Every device change restarts the wait, so changes at 0, 100 and 200 ms lead to one rescan at
// about 450 ms.
constexpr int kRescanDelayMs = 250;
// The completion key that ends the I/O-completion thread; slot keys are small.
constexpr ULONG_PTR kStopKey = ~ULONG_PTR{0};
// Both threads end promptly once told: the listener's only other wait is a driver call, which
// the driver bounds (5 s on the bus), and completions only post events.
constexpr int kThreadEndTimeoutMs = 10000;

DWORD ThreadEndTimeoutMs() {
    return static_cast<DWORD>(
        Holm::Port::ShortenedInTests(CUSBMan::kThreadEndTimeoutVariable, kThreadEndTimeoutMs));
}

// The manager the window procedure serves.
CUSBMan* g_manager = nullptr;

// What threads that did not end at a shutdown still use: kept, and reachable, until the end.
std::vector<SWorkers*>& KeptWorkers() {
    // Allocated and never deleted, so that no destructor at program exit takes the list away.
    static auto* kept = new std::vector<SWorkers*>;
    return *kept;
}

} // namespace

CUSBMan::CUSBMan(IFactoryCallback* callback, int slotCount)
    : m_callback(callback), m_slotCount(slotCount) {
    g_manager = this;
    Init();
}

// The timer stops first so that no rescan starts during the shutdown. The threads end before the
// window is destroyed because they are handed its handle for their messages. Both stop calls run
// whatever the first returns, and the slots are freed only if both threads have ended.
CUSBMan::~CUSBMan() {
    Stop();
    const bool listenerEnded = StopListener();
    const bool completionEnded = StopCompletionThread();
    DestroyWindow(m_window);
    g_manager = nullptr;
    if (listenerEnded && completionEnded) {
        FreeSlots();
        return;
    }
    // A deliberate leak: freeing what a running thread uses would be a use after free.
    KeptWorkers().push_back(m_workers);
    std::fprintf(stderr, "vela-os-update: a USB worker thread did not end; its device slots "
                         "stay allocated until the program ends\n");
}

void CUSBMan::FreeSlots() {
    delete[] m_slots;
    m_slots = nullptr;
    delete m_workers;
    m_workers = nullptr;
}

// The slots and the workers' record must be filled in before StartThreads, since the listener uses
// them as soon as it runs.
void CUSBMan::Init() {
    m_slots = new SDeviceSlot[m_slotCount];
    m_workers = new SWorkers;
    m_workers->slots = m_slots;
    m_workers->slotCount = m_slotCount;
    m_workers->callback = m_callback;
    for (int i = 0; i < m_slotCount; ++i) {
        m_slots[i].slotIndex = static_cast<uint8_t>(i);
    }
    CreateWindowAndEvents();
    StartThreads();
}

void CUSBMan::CreateWindowAndEvents() {
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);
    // A top-level window that is never shown. It cannot be a message-only window, because those do
    // not receive the broadcast device-change and power messages.
    m_window = CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr,
                               windowClass.hInstance, nullptr);
    // Manual reset: once set, the stop event stays signalled. The slot events below reset
    // themselves, so each wake-up of the listener uses up one signal.
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_slotEvents = new HANDLE[m_slotCount];
    for (int i = 0; i < m_slotCount; ++i) {
        m_slotEvents[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
}

// Without a completion port the manager still lists devices; opening one then fails with code 19.
void CUSBMan::StartThreads() {
    // These fields are set before the listener is created, because it copies the events into its
    // wait list at once. The completion port can follow later, since only the completion thread
    // uses it and that thread starts last.
    m_workers->window = m_window;
    m_workers->stopEvent = m_stopEvent;
    m_workers->slotEvents = m_slotEvents;
    m_listenerThread = CreateThread(nullptr, 0, EventListenerThread, m_workers, 0, nullptr);
    SetThreadPriority(m_listenerThread, THREAD_PRIORITY_ABOVE_NORMAL);
    m_completionPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (m_completionPort == nullptr) {
        m_callback->OnError({USB_COMPLETION_PORT_FAILED, GetLastError()});
        return;
    }
    m_workers->completionPort = m_completionPort;
    m_completionThread = CreateThread(nullptr, 0, IOCompletionThread, m_workers, 0, nullptr);
    SetThreadPriority(m_completionThread, THREAD_PRIORITY_ABOVE_NORMAL);
}

// False when the thread has not ended: the events it waits on are kept then.
bool CUSBMan::StopListener() {
    if (m_listenerThread != nullptr) {
        SetEvent(m_stopEvent);
        const bool ended =
            WaitForSingleObject(m_listenerThread, ThreadEndTimeoutMs()) == WAIT_OBJECT_0;
        CloseHandle(m_listenerThread);
        m_listenerThread = nullptr;
        if (!ended) {
            return false;
        }
    }
    CloseHandle(m_stopEvent);
    for (int i = 0; i < m_slotCount; ++i) {
        CloseHandle(m_slotEvents[i]);
    }
    delete[] m_slotEvents;
    return true;
}

// The thread finishes the completions queued before the stop packet, then ends. False when it has
// not ended: the port it waits on is kept then.
bool CUSBMan::StopCompletionThread() {
    if (m_completionThread != nullptr) {
        // The null record marks this packet as no transfer, and the key tells the thread to stop.
        // Without the packet the thread would wait forever, as its wait has no timeout.
        PostQueuedCompletionStatus(m_completionPort, 0, kStopKey, nullptr);
        const bool ended =
            WaitForSingleObject(m_completionThread, ThreadEndTimeoutMs()) == WAIT_OBJECT_0;
        CloseHandle(m_completionThread);
        m_completionThread = nullptr;
        if (!ended) {
            return false;
        }
    }
    if (m_completionPort != nullptr) {
        CloseHandle(m_completionPort);
    }
    return true;
}

DWORD WINAPI CUSBMan::EventListenerThread(LPVOID workers) {
    ListenForInterrupts(*static_cast<const SWorkers*>(workers));
    return 0;
}

DWORD WINAPI CUSBMan::IOCompletionThread(LPVOID workers) {
    CompleteTransfers(*static_cast<const SWorkers*>(workers));
    return 0;
}

// The stop event takes place 0 and slot i takes place i + 1. Of several signalled handles the wait
// returns the lowest place, so a stop comes before waiting interrupts. The extra place is why
// there may be at most 63 slots: Windows waits on no more than 64 handles at once.
void CUSBMan::ListenForInterrupts(const SWorkers& workers) {
    std::vector<HANDLE> waitList(workers.slotCount + 1);
    waitList[0] = workers.stopEvent;
    std::copy(workers.slotEvents, workers.slotEvents + workers.slotCount, waitList.begin() + 1);
    const DWORD count = static_cast<DWORD>(waitList.size());
    for (;;) {
        const DWORD signalled = WaitForMultipleObjects(count, waitList.data(), FALSE, INFINITE);
        if (signalled == WAIT_OBJECT_0) {
            return;
        }
        if (signalled > WAIT_OBJECT_0 && signalled < WAIT_OBJECT_0 + count) {
            // Undoes the shift by one: a result of WAIT_OBJECT_0 + 4 means the event of slot 3.
            ReadInterrupt(workers.window, workers.slots[signalled - WAIT_OBJECT_0 - 1]);
            continue;
        }
        // Reached when the wait itself fails. The owner is told on this thread, then the listener
        // ends, and no slot's interrupts are read from then on.
        workers.callback->OnError({USB_WAIT_FAILED, GetLastError()});
        return;
    }
}

void CUSBMan::CompleteTransfers(const SWorkers& workers) {
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* record = nullptr;
        const BOOL dequeued =
            GetQueuedCompletionStatus(workers.completionPort, &bytes, &key, &record, INFINITE);
        // The record is tested before the return value because a failed transfer gives FALSE
        // together with its record. Such a transfer must be dispatched too, or its slot would
        // never learn that it has ended.
        if (record != nullptr) {
            DispatchCompletion(workers, key, record);
        } else if (dequeued && key == kStopKey) {
            return;
        }
    }
}

LRESULT CALLBACK CUSBMan::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CUSBMan* manager = g_manager;
    // Messages sent while the window is being created arrive before m_window is set, so they get
    // the default handling, as do messages for another window of this class.
    if (manager == nullptr || window != manager->m_window) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMSUSPEND) {
            manager->OnSuspend();
        } else if (wParam == PBT_APMRESUMEAUTOMATIC) {
            manager->OnResume();
        }
        return 1;
    // The kind of change is not looked at. The rescan finds out what came or went by comparing
    // lists, so an unrelated change costs only a scan.
    case WM_DEVICECHANGE:
        manager->RequestRescan();
        return 1;
    case WM_USB_NEXT_READ:
        manager->OnNextRead(static_cast<int>(wParam));
        return 1;
    case WM_USB_CONNECTION_ENDED:
        manager->OnConnectionEnded(static_cast<int>(wParam));
        return 1;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void CUSBMan::RequestRescan() {
    if (IsRunning()) {
        wxTimer::Stop();
    }
    StartOnce(kRescanDelayMs);
}

void CUSBMan::Notify() {
    UpdateDeviceList();
    // Counted after the update, so a caller that sees the count rise knows that the arrivals and
    // removals of that scan have been reported.
    ++m_scanCount;
}

// Compares the present paths with the known ones: known A and B against present B and C gives C as
// added and A as removed. Both lists are complete before either is handled, because the handlers
// change m_known. The removed paths are copied for the same reason: releasing a slot erases the
// entry that holds the path.
void CUSBMan::UpdateDeviceList() {
    const std::vector<SDeviceEntry> present = BuildDeviceList();
    std::vector<SDeviceEntry> added;
    for (const SDeviceEntry& entry : present) {
        if (!m_known.Contains(entry.path)) {
            added.push_back(entry);
        }
    }
    std::vector<std::string> removed;
    for (uint16_t i = 0; i < m_known.Count(); ++i) {
        const std::string& path = m_known.At(i).path;
        if (std::none_of(present.begin(), present.end(),
                         [&path](const SDeviceEntry& entry) { return entry.path == path; })) {
            removed.push_back(path);
        }
    }
    // Removals go first so that a new device can take a slot freed in the same scan, even when all
    // slots were full.
    HandleRemovedDevices(removed);
    HandleAddedDevices(added);
}

std::vector<SDeviceEntry> CUSBMan::BuildDeviceList() {
    std::vector<SDeviceEntry> present;
    for (const GUID* interfaceClass : kInterfaceClasses) {
        ListClass(*interfaceClass, present);
    }
    return present;
}

void CUSBMan::ListClass(const GUID& interfaceClass, std::vector<SDeviceEntry>& present) {
    const HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        m_callback->OnError({USB_BUILD_LIST_FAILED, GetLastError()});
        return;
    }
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = nullptr;
    DWORD detailSize = 0;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD member = 0;
         SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, member, &interfaceData);
         ++member) {
        DWORD required = 0;
        // One buffer serves all members and grows only when needed. The first call has no buffer,
        // so it fails and reports the size required. If that is 120 bytes, a later path needing
        // 100 fits at once and one needing 130 gets a new buffer.
        BOOL found = SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, detailSize,
                                                      &required, nullptr);
        while (!found && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            LocalFree(detail);
            detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(
                LocalAlloc(LMEM_ZEROINIT, required));
            detailSize = detail == nullptr ? 0 : required;
            if (detail != nullptr) {
                // The API expects the size of the fixed structure here, not the size of the
                // allocated buffer.
                detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            }
            found = SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, detailSize,
                                                     &required, nullptr);
        }
        if (!found) {
            m_callback->OnError({USB_BUILD_LIST_FAILED, GetLastError()});
            continue;
        }
        present.push_back({detail->DevicePath, interfaceClass});
    }
    SetupDiDestroyDeviceInfoList(set);
    LocalFree(detail);
}

void CUSBMan::HandleRemovedDevices(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const int index = FindSlot(path);
        if (index < 0) {
            continue;
        }
        SDeviceSlot& slot = m_slots[index];
        IStreamCallback* callback = slot.callback;
        if (IsOpen(index) && callback != nullptr) {
            // The stream hears of the removal while the slot is still filled. After that the slot
            // is released, and the owner is told last, when GetDeviceInfo already returns null for
            // the index.
            callback->OnRemoved();
        }
        try {
            ReleaseSlot(index);
        } catch (const XUSBException&) {
            // The device has gone: its removal is what counts.
        }
        m_callback->OnDeviceRemoved(index);
    }
}

// A device that finds every slot taken is not remembered, so that a later rescan (after a slot
// has been freed) finds it new and gives it the freed slot.
void CUSBMan::HandleAddedDevices(const std::vector<SDeviceEntry>& entries) {
    for (const SDeviceEntry& entry : entries) {
        const int index = FindFreeSlot();
        if (index < 0) {
            continue;
        }
        m_known.Add(entry.path);
        m_known.SetInterfaceClass(m_known.IndexOf(entry.path), entry.interfaceClass);
        SDeviceSlot& slot = m_slots[index];
        slot.path = entry.path;
        slot.slotIndex = static_cast<uint8_t>(index);
        switch (Identify(index, entry.interfaceClass)) {
        case IDENTIFIED:
            m_callback->OnDeviceArrived(index);
            break;
        case IDENTIFY_IN_USE:
            m_callback->OnDeviceError(index, {USB_DEVICE_IN_USE, ERROR_ACCESS_DENIED});
            break;
        // The device keeps its slot and stays known, so later rescans do not try it again and no
        // arrival is reported. It gets another attempt through Reidentify, or when it leaves and
        // comes back.
        case NOT_IDENTIFIED:
            break;
        }
    }
}

EIdentification CUSBMan::Identify(int index, const GUID& interfaceClass) {
    SDeviceSlot& slot = m_slots[index];
    // The old record is replaced, so a pointer obtained earlier from GetDeviceInfo must not be
    // used after this.
    slot.info.reset(new CUSBDeviceInfo(static_cast<uint8_t>(index)));
    const EIdentification result =
        QueryDeviceCapabilities(slot.path, interfaceClass, slot.info.get(), m_callback);
    if (result == IDENTIFIED) {
        slot.hasInterruptPipe = slot.info->GetHasInterruptPipe();
    } else if (result == IDENTIFY_IN_USE) {
        slot.info->SetInUse(true);
    }
    return result;
}

// Only the port that asked learns that the device is still held: a report would start its retry
// once more.
EIdentification CUSBMan::Reidentify(int index) {
    const SDeviceSlot* slot = SlotAt(index);
    // An open slot is refused because Identify would replace the record its stream is using. The
    // check against m_known guarantees that IndexOf below finds a real entry rather than its
    // fallback 0.
    if (slot == nullptr || slot->path.empty() || IsOpen(index) || !m_known.Contains(slot->path)) {
        return NOT_IDENTIFIED;
    }
    const GUID interfaceClass = m_known.At(m_known.IndexOf(slot->path)).interfaceClass;
    const EIdentification result = Identify(index, interfaceClass);
    if (result == IDENTIFIED) {
        m_callback->OnDeviceArrived(index);
    }
    return result;
}

int CUSBMan::FindSlot(const std::string& path) const {
    for (int i = 0; i < m_slotCount; ++i) {
        // An empty path marks a free slot, so an empty search path never matches one.
        if (!m_slots[i].path.empty() && m_slots[i].path == path) {
            return i;
        }
    }
    return -1;
}

int CUSBMan::FindFreeSlot() const {
    for (int i = 0; i < m_slotCount; ++i) {
        if (m_slots[i].path.empty()) {
            return i;
        }
    }
    return -1;
}

void CUSBMan::ReleaseSlot(int index) {
    SDeviceSlot& slot = m_slots[index];
    if (slot.path.empty()) {
        return;
    }
    // Forgetting the path makes a device that is still listed count as new at the next rescan. It
    // has to happen before ResetSlot, which clears the path.
    m_known.Remove(slot.path);
    try {
        if (IsOpen(index)) {
            ClosePort(index);
        }
    } catch (const XUSBException&) {
        // The slot is emptied even when closing fails, so that it can be reused; the caller still
        // gets the exception.
        ResetSlot(index);
        throw;
    }
    ResetSlot(index);
}

void CUSBMan::ResetSlot(int index) {
    SDeviceSlot& slot = m_slots[index];
    MarkClosed(slot);
    slot.path.clear();
    slot.info.reset();
    slot.closing = false;
    slot.connectionEnded = false;
    slot.hasInterruptPipe = false;
    slot.interruptArmed = false;
    slot.writeTag = 0;
    slot.writeSequence = -1;
}

CUSBDeviceInfo* CUSBMan::GetDeviceInfo(int index) const {
    const SDeviceSlot* slot = SlotAt(index);
    return slot == nullptr ? nullptr : slot->info.get();
}

bool CUSBMan::IsOpen(int index) const {
    const SDeviceSlot* slot = SlotAt(index);
    // Both conditions are needed: the flag alone does not prove that there is a usable handle.
    return slot != nullptr && slot->open && slot->handle != INVALID_HANDLE_VALUE;
}

bool CUSBMan::IsOpenFor(int index, const IStreamCallback* callback) const {
    return IsOpen(index) && m_slots[index].callback == callback;
}

const std::string& CUSBMan::GetDevicePath(int index) const {
    // The function returns a reference, so an index outside the slots needs an empty string that
    // outlives the call.
    static const std::string kNoPath;
    const SDeviceSlot* slot = SlotAt(index);
    return slot != nullptr ? slot->path : kNoPath;
}

bool CUSBMan::MayMatch(int index, const CDeviceFilter& filter) const {
    const CUSBDeviceInfo* info = GetDeviceInfo(index);
    if (info == nullptr) {
        return false;
    }
    if (IsIdentified(*info)) {
        return info->Matches(filter);
    }
    // The slot can be indexed directly here, because a record was found and so the index is in
    // range. For an unidentified device only the interface class is known, so the answer is a
    // possibility, not a match.
    const std::string& path = m_slots[index].path;
    return m_known.Contains(path) &&
           MayPassFilter(m_known.At(m_known.IndexOf(path)).interfaceClass, filter);
}

bool CUSBMan::HasDevicePath(int index) const {
    const SDeviceSlot* slot = SlotAt(index);
    return slot != nullptr && !slot->path.empty();
}

void CUSBMan::SetInUse(int index, bool inUse) {
    CUSBDeviceInfo* info = GetDeviceInfo(index);
    if (info != nullptr) {
        info->SetInUse(inUse);
    }
}

// The common range check: -1 or a number at or above the slot count gives null, which callers
// treat as no slot.
SDeviceSlot* CUSBMan::SlotAt(int index) const {
    return index >= 0 && index < m_slotCount ? &m_slots[index] : nullptr;
}

void CUSBMan::OnSuspend() {
    for (int i = 0; i < m_slotCount; ++i) {
        if (IsOpen(i)) {
            m_slots[i].suspended = true;
        }
    }
}

// A read still outstanding from before the suspend goes on; only a slot whose read ended during
// the suspend gets a new one, so that every open slot has exactly one.
void CUSBMan::OnResume() {
    for (int i = 0; i < m_slotCount; ++i) {
        SDeviceSlot& slot = m_slots[i];
        if (!IsOpen(i) || !slot.suspended) {
            continue;
        }
        // The lock keeps clearing the suspend mark, testing for an outstanding read and starting a
        // new one together as one step for other holders of readLock.
        const std::lock_guard<std::mutex> lock(slot.readLock);
        slot.suspended = false;
        if (!slot.closing && !slot.readPending) {
            RequestRead(i);
        }
    }
}

// What the stream opened is gone, whether the device has left or the bus ended the connection
// while the device stays listed: the slot is released as for a removal, and a rescan identifies
// whatever is still listed again, into a new record, so that it arrives as a new device.
void CUSBMan::OnConnectionEnded(int index) {
    SDeviceSlot* slot = SlotAt(index);
    // The message was queued, so the slot may have been closed or released since. ResetSlot clears
    // connectionEnded, so a late message for a released slot does nothing.
    if (slot == nullptr || !slot->connectionEnded || !IsOpen(index)) {
        return;
    }
    // The braces copy the path into a new vector. That matters because releasing the slot clears
    // slot->path while the list is still in use.
    HandleRemovedDevices({slot->path});
    RequestRescan();
}

void CUSBMan::OnNextRead(int index) {
    SDeviceSlot* slot = SlotAt(index);
    // This request was queued as well: by now the slot may be closing or closed, or another read
    // may have started, and a second read must not be added to an outstanding one.
    if (slot != nullptr && !slot->closing && IsOpen(index) && !slot->readPending) {
        RequestRead(index);
    }
}

} // namespace Holm::USB
