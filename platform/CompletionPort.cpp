// The I/O completion port: CreateIoCompletionPort (creation; association is the device file's
// part), GetQueuedCompletionStatus and PostQueuedCompletionStatus.
#include "platform/CompletionPort.h"

#include "platform/DeviceFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

namespace {

// Signals sent before a drain add up in one counter, so they can wake fewer threads than there are
// packets; PassOn makes up for that.
void Signal(int fd) {
    const std::uint64_t one = 1;
    // A full counter is still readable: nothing is lost when the write fails.
    (void)!write(fd, &one, sizeof one);
}

// One read sets the whole counter back to zero. The descriptor does not block, so a second waiter
// woken by the same signal finds nothing to read and goes on.
void Drain(int fd) {
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
}

} // namespace

CCompletionPort::CCompletionPort() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CCompletionPort::~CCompletionPort() {
    if (wake >= 0) {
        close(wake);
    }
}

void CCompletionPort::OnClose() {
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    Signal(wake);
}

// The port holds weak references only, so being served here does not keep a device alive.
void CCompletionPort::AddServed(const std::shared_ptr<IServedDevice>& device) {
    std::lock_guard<std::mutex> guard(lock);
    served.erase(std::remove_if(served.begin(), served.end(),
                                [](const std::weak_ptr<IServedDevice>& d) { return d.expired(); }),
                 served.end());
    if (device) {
        served.push_back(device);
    }
}

void CCompletionPort::Post(const SCompletionPacket& packet) {
    std::lock_guard<std::mutex> guard(lock);
    packets.push_back(packet);
    // With no sleeper counted no signal is needed: a thread on its way to sleep must first take
    // the lock in Take, and finds the packet there.
    if (sleepers > 0) {
        Signal(wake);
    }
}

bool CCompletionPort::Take(DWORD milliseconds, SCompletionPacket& packet, DWORD& error) {
    // Taken once, so wake-ups that bring no packet do not extend the wait: with 100 ms given and
    // such a wake-up after 30, the next sleep lasts 70 at most.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int left = -1;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Checked before the queue: once the port is closed, packets still in it are not
            // handed out.
            if (closed) {
                PassOn();
                error = ERROR_ABANDONED_WAIT_0;
                return false;
            }
            if (!packets.empty()) {
                packet = packets.front();
                packets.pop_front();
                if (!packets.empty()) {
                    PassOn();
                }
                return true;
            }
            if (milliseconds != INFINITE) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
                // With a time of 0 this holds on the first pass, so an empty queue is reported at
                // once, without sleeping or serving devices.
                if (spent >= milliseconds) {
                    error = WAIT_TIMEOUT;
                    return false;
                }
                // A DWORD can exceed what poll's int holds; the wait is then cut to the largest
                // int, and the loop sleeps again for the rest.
                left = static_cast<int>(
                    std::min<std::int64_t>(milliseconds - spent, std::numeric_limits<int>::max()));
            }
            // Counted under the same lock as the look at the queue. A post that comes before poll
            // starts therefore signals, and the descriptor stays readable until poll sees it.
            ++sleepers;
        }
        Wait(left);
    }
}

// A waiter that drained the wake-up may have taken the signal of another's packet, or of the
// close: it signals again for the others still asleep.
void CCompletionPort::PassOn() {
    if (sleepers > 0) {
        Signal(wake);
    }
}

void CCompletionPort::Wait(int milliseconds) {
    std::shared_ptr<IServedDevice> lent[kMaxServed];
    int descriptors[kMaxServed];
    const std::size_t count = LendDevices(lent, descriptors);
    pollfd ready[kMaxServed + 1];
    ready[0] = {wake, POLLIN, 0};
    for (std::size_t i = 0; i < count; ++i) {
        ready[i + 1] = {descriptors[i], POLLIN, 0};
    }
    const bool woken = poll(ready, count + 1, milliseconds) > 0;
    {
        // Uncounted before devices are served: a packet posted by this thread while serving needs
        // no signal for itself, as Take looks at the queue next.
        std::lock_guard<std::mutex> guard(lock);
        --sleepers;
    }
    if (woken && ready[0].revents != 0) {
        Drain(wake);
    }
    // Every device lent is given back, also after a timeout or a failed poll. Any event counts as
    // ready, a hang-up or error included.
    for (std::size_t i = 0; i < count; ++i) {
        if (woken && ready[i + 1].revents != 0) {
            lent[i]->Serve();
        }
        lent[i]->GiveBack();
    }
}

std::size_t CCompletionPort::LendDevices(std::shared_ptr<IServedDevice>* lent, int* descriptors) {
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::weak_ptr<IServedDevice>& device : served) {
            if (count < kMaxServed && (lent[count] = device.lock())) {
                ++count;
            }
        }
    }
    // Lent outside the port's lock: the backend takes its own.
    std::size_t taken = 0;
    // Devices that refuse are closed over, keeping both arrays in step: if the second of three
    // refuses, the third moves to index 1, and the loop below clears index 2.
    for (std::size_t i = 0; i < count; ++i) {
        const int descriptor = lent[i]->Lend();
        if (descriptor >= 0) {
            descriptors[taken] = descriptor;
            lent[taken++] = lent[i];
        }
    }
    for (std::size_t i = taken; i < count; ++i) {
        lent[i].reset();
    }
    return taken;
}

} // namespace Platform

using namespace Platform;

// An invalid file handle asks for a new port, and the key is then unused; otherwise the file is
// tied to the existing port, whose own handle is returned.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key,
                              DWORD concurrentThreads) {
    (void)concurrentThreads;
    if (file == INVALID_HANDLE_VALUE) {
        if (existingPort != nullptr) {
            return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
        }
        auto port = std::make_shared<CCompletionPort>();
        return port->Usable() ? AddHandle(port) : Fail<HANDLE>(ERROR_TOO_MANY_OPEN_FILES, nullptr);
    }
    const auto device = Find<CDeviceFile>(file, EObjectKind::DeviceFile);
    const auto port = Find<CCompletionPort>(existingPort, EObjectKind::CompletionPort);
    if (!device || !port) {
        return nullptr;
    }
    // Refused when the file was not opened as overlapped or already has a port.
    if (!device->Associate(port, key)) {
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    return existingPort;
}

// FALSE has two meanings, told apart by the record: null when no packet was taken, with bytes and
// key left untouched; set when the packet taken belongs to a transfer that failed.
BOOL GetQueuedCompletionStatus(HANDLE handle, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* record,
                               DWORD milliseconds) {
    if (bytes == nullptr || key == nullptr || record == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    *record = nullptr;
    const auto port = Find<CCompletionPort>(handle, EObjectKind::CompletionPort);
    if (!port) {
        return FALSE;
    }
    SCompletionPacket packet{};
    DWORD error = ERROR_SUCCESS;
    if (!port->Take(milliseconds, packet, error)) {
        return Fail(error, FALSE);
    }
    *bytes = packet.bytes;
    *key = packet.key;
    *record = packet.record;
    if (packet.status != ERROR_SUCCESS) {
        return Fail(packet.status, FALSE);
    }
    return TRUE;
}

// The values reach the waiter as given and the record is not looked into, so it may be null.
BOOL PostQueuedCompletionStatus(HANDLE handle, DWORD bytes, ULONG_PTR key, LPOVERLAPPED record) {
    const auto port = Find<CCompletionPort>(handle, EObjectKind::CompletionPort);
    if (!port) {
        return FALSE;
    }
    port->Post({bytes, key, record, ERROR_SUCCESS});
    return TRUE;
}
