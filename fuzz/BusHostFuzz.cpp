// A device's bytes into the platform layer's end of one bus connection (CBusConnection), against
// a script of the host's calls: open, I/O controls, bulk reads and writes, cancels and the
// host's own close. The harness is the bus thread (it hands what arrived to the connection, and
// ends it when the connection says so) and the device (after each call has sent its record, it
// writes that step's bytes); the calls that wait for an answer (open, I/O controls) run on one
// caller thread kept for the whole run. A waiting call whose step's bytes hold no answer is not
// left to its 5 s time-out: the device hangs up. Every started transfer must end exactly once,
// within its buffer.
//
// Input: one byte of access (bit 0: read and write), then steps, each an operation, its
// arguments and the device's bytes for it (a big-endian u16 size and the bytes):
//   0 open; 1 I/O control: u32 code, u32 output room, u8 input size and input (the register
//   control gets the harness's event instead); 2 read: u32 size; 3 write: u32 size; 4 cancel of
//   the last read; 5 cancel of the last write; 6 close. Integers little-endian.
// A step cut short ends the script.
#include "fuzz/support/BusScript.h"
#include "platform/BusConnection.h"
#include "platform/bus/BusConfig.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Fuzz::EBusCall;
using Fuzz::SBusStep;
using VirtualBus::EBusSide;
using VirtualBus::EDecodeError;
using VirtualBus::ERecordType;
using VirtualBus::SRecord;

// Sizes past the bus's largest are tried, but only just past it.
constexpr DWORD kLargestSize = VirtualBus::kMaxTransfer + 1;

[[noreturn]] void Abort(const char* why) {
    std::fprintf(stderr, "BusHostFuzz: %s\n", why);
    std::abort();
}

// Waits on fds, again after the fuzzer's own watchdog signal.
void PollAll(pollfd* fds, nfds_t count, int timeoutMs) {
    while (poll(fds, count, timeoutMs) < 0) {
        if (errno != EINTR) {
            Abort("poll failed");
        }
    }
}

// Runs one call at a time on a thread of its own; Done's descriptor becomes readable when the
// call has returned.
class CCaller {
public:
    CCaller() : done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread([this] { Serve(); }) {}

    void Start(std::function<void()> call) {
        std::lock_guard<std::mutex> guard(lock);
        job = std::move(call);
        wake.notify_one();
    }
    int DoneFd() const { return done; }
    // Waits until the call has returned.
    void Finish() {
        pollfd waiting{done, POLLIN, 0};
        PollAll(&waiting, 1, -1);
        std::uint64_t count = 0;
        if (read(done, &count, sizeof count) != sizeof count) {
            Abort("the caller's notice is lost");
        }
    }

private:
    void Serve() {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [this] { return static_cast<bool>(job); });
                call = std::move(job);
                job = nullptr;
            }
            call();
            const std::uint64_t one = 1;
            if (write(done, &one, sizeof one) != sizeof one) {
                Abort("the caller cannot tell");
            }
        }
    }

    int done;
    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    std::thread thread;
};

// One started transfer and its own buffer, exactly its size.
struct STransfer {
    explicit STransfer(bool write, DWORD size) : buffer(size), bulk{write, buffer.data(), size} {}
    std::vector<std::uint8_t> buffer;
    Platform::SBulkTransfer bulk;
    int ends = 0;
};

// Counts the ends of the transfers started, which it keeps; all have ended when the connection
// ends on its own.
class CEndsCounter : public Platform::IDeviceEvents {
public:
    void OnTransferDone(Platform::SBulkTransfer& transfer, DWORD, DWORD bytes) override {
        if (bytes > transfer.size) {
            Abort("a transfer moved more than its size");
        }
        for (const auto& kept : transfers) {
            if (&kept->bulk == &transfer) {
                ++kept->ends;
                return;
            }
        }
        Abort("an end of a transfer never started");
    }
    void OnDisconnected() override {
        for (const auto& kept : transfers) {
            if (kept->ends == 0) {
                Abort("the connection ended before a transfer did");
            }
        }
    }

    std::vector<std::unique_ptr<STransfer>> transfers;
};

// The device's bytes as the connection reads them, for telling whether they end a waiting call:
// an answer to an open or an I/O control, or bytes that break the bus's rules, does (a wrong
// answer ends the connection). Bytes go on from one step to the next, as on the socket.
class CAnswerWatch {
public:
    void Add(const std::uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            std::size_t room = 0;
            std::uint8_t* space = records->Space(room);
            const std::size_t take = std::min(room, size);
            std::copy(bytes, bytes + take, space);
            records->Commit(take);
            bytes += take;
            size -= take;
            SRecord record;
            EDecodeError error = EDecodeError::None;
            while (records->Next(record, error)) {
                ended = ended || record.type == ERecordType::Opened ||
                        record.type == ERecordType::IoctlDone;
            }
            ended = ended || error != EDecodeError::None;
        }
    }
    // Whether what came since the last call ends a waiting call.
    bool TakeEnded() { return std::exchange(ended, false); }

private:
    std::unique_ptr<VirtualBus::CRecordReceiver> records =
        std::make_unique<VirtualBus::CRecordReceiver>(EBusSide::Host);
    bool ended = false;
};

class CBusRig {
public:
    CBusRig(CCaller& caller, bool write) : caller(caller) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            Abort("no socket pair");
        }
        device = ends[1];
        connection = std::make_unique<Platform::CBusConnection>(ends[0], write, counter);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~CBusRig() {
        connection->Close();
        connection.reset();
        close(device);
        CloseHandle(event);
        for (const auto& transfer : counter.transfers) {
            if (transfer->ends != 1) {
                Abort("a started transfer did not end exactly once");
            }
        }
    }

    void Play(const SBusStep& step) {
        switch (step.call) {
        case EBusCall::Open:
            Waiting([this] { connection->Open(); }, step.answer);
            return;
        case EBusCall::Ioctl:
            Ioctl(step);
            return;
        case EBusCall::Read:
        case EBusCall::Write:
            Start(step.call == EBusCall::Write, std::min(step.size, kLargestSize));
            break;
        case EBusCall::CancelRead:
        case EBusCall::CancelWrite:
            Cancel(step.call == EBusCall::CancelWrite);
            break;
        case EBusCall::Close:
            connection->Close();
            break;
        }
        Answer(step.answer);
    }

private:
    void Ioctl(const SBusStep& step) {
        std::vector<std::uint8_t> input = step.input;
        if (step.code == VirtualBus::kIoctlRegisterEvent) {
            const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event));
            input = {static_cast<std::uint8_t>(handle), static_cast<std::uint8_t>(handle >> 8),
                     static_cast<std::uint8_t>(handle >> 16),
                     static_cast<std::uint8_t>(handle >> 24)};
        }
        auto output =
            std::make_shared<std::vector<std::uint8_t>>(std::min(step.size, kLargestSize));
        Waiting(
            [this, code = step.code, input, output] {
                DWORD returned = 0;
                connection->Ioctl(code, input.data(), static_cast<DWORD>(input.size()),
                                  output->data(), static_cast<DWORD>(output->size()), returned);
                if (returned > output->size()) {
                    Abort("an I/O control returned more than its room");
                }
            },
            step.answer);
    }
    // The transfer is kept before it starts: its end may come before Start returns.
    void Start(bool write, DWORD size) {
        counter.transfers.push_back(std::make_unique<STransfer>(write, size));
        STransfer* transfer = counter.transfers.back().get();
        if (connection->Start(transfer->bulk) == ERROR_IO_PENDING) {
            (write ? lastWrite : lastRead) = transfer;
        } else {
            counter.transfers.pop_back();
        }
    }
    void Cancel(bool write) {
        STransfer* transfer = write ? lastWrite : lastRead;
        if (transfer != nullptr) {
            connection->Cancel(transfer->bulk);
        }
    }

    // A call that waits for the device: once its record is out, the device answers with the
    // step's bytes, or hangs up when they hold no answer.
    void Waiting(std::function<void()> call, const std::vector<std::uint8_t>& answer) {
        caller.Start(std::move(call));
        pollfd fds[] = {{device, POLLIN, 0}, {caller.DoneFd(), POLLIN, 0}};
        bool returned = false;
        while (!returned && !TakeHostRecord()) {
            PollAll(fds, 2, -1);
            returned = fds[1].revents != 0;
        }
        watch.TakeEnded();
        Answer(answer);
        if (!watch.TakeEnded()) {
            HangUp();
        }
        caller.Finish();
    }
    // Reads what the host sent; true once a whole record (or the end) has come since the last
    // step.
    bool TakeHostRecord() {
        for (;;) {
            SRecord record;
            EDecodeError error = EDecodeError::None;
            if (hostRecords->Next(record, error)) {
                return true;
            }
            if (error != EDecodeError::None) {
                Abort("the host sent a broken record");
            }
            std::size_t room = 0;
            std::uint8_t* space = hostRecords->Space(room);
            const ssize_t got = recv(device, space, room, MSG_DONTWAIT);
            if (got == 0) {
                return true;
            }
            if (got < 0) {
                return false;
            }
            hostRecords->Commit(static_cast<std::size_t>(got));
        }
    }
    void Answer(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (!hungUp && sent < bytes.size()) {
            const ssize_t n =
                send(device, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
            if (n > 0) {
                watch.Add(bytes.data() + sent, static_cast<std::size_t>(n));
                sent += static_cast<std::size_t>(n);
            }
            Pump();
            DrainHost();
        }
        Pump();
        DrainHost();
    }
    // The bus thread's work: hands what arrived to the connection until nothing is left.
    void Pump() {
        while (!ended) {
            pollfd readable{connection->Socket(), POLLIN, 0};
            PollAll(&readable, 1, 0);
            if (readable.revents == 0) {
                return;
            }
            if (!connection->OnReadable()) {
                connection->EndOnItsOwn();
                ended = true;
            }
        }
    }
    // What the host sends needs no answer beyond the script's; only room is made for more.
    void DrainHost() {
        while (!TakeHostRecordOrNothing()) {
        }
    }
    bool TakeHostRecordOrNothing() {
        std::size_t room = 0;
        std::uint8_t* space = hostRecords->Space(room);
        const ssize_t got = recv(device, space, room, MSG_DONTWAIT);
        if (got <= 0) {
            return true;
        }
        hostRecords->Commit(static_cast<std::size_t>(got));
        SRecord record;
        EDecodeError error = EDecodeError::None;
        while (hostRecords->Next(record, error)) {
        }
        return false;
    }
    void HangUp() {
        shutdown(device, SHUT_WR);
        hungUp = true;
        // The end of the connection reaches the host as the bus thread sees it.
        while (!ended) {
            pollfd readable{connection->Socket(), POLLIN, 0};
            PollAll(&readable, 1, -1);
            Pump();
        }
    }

    CCaller& caller;
    CEndsCounter counter;
    CAnswerWatch watch;
    int device = -1;
    std::unique_ptr<Platform::CBusConnection> connection;
    HANDLE event = nullptr;
    STransfer* lastRead = nullptr;
    STransfer* lastWrite = nullptr;
    bool ended = false;
    bool hungUp = false;
    std::unique_ptr<VirtualBus::CRecordReceiver> hostRecords =
        std::make_unique<VirtualBus::CRecordReceiver>(EBusSide::Device);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CCaller* caller = new CCaller;
    std::vector<SBusStep> steps;
    bool write = false;
    Fuzz::ReadBusScript(data, size, write, steps);
    CBusRig rig(*caller, write);
    for (const SBusStep& step : steps) {
        rig.Play(step);
    }
    return 0;
}
