// A host's bytes on one connection to the virtual instrument's end of the bus: a fresh
// CBusInstrument serves them on its own thread, as vela-instrument does, and reads them as bus
// records (open, I/O controls with the identification and interrupt pipe, bulk writes taken into
// the instrument, reads, cancels). The input is one connection's bytes: its whole records go one
// at a time, each followed by a driver-name I/O control of this harness once the connection is
// open, so that the instrument has handled a record (and taken its write) before the next comes;
// what follows the last whole record goes as it is, and the connection is closed. Every record
// the instrument sends back must keep the bus's rules.
#include "instrument/bus/BusInstrument.h"
#include "instrument/bus/BusSocket.h"
#include "platform/bus/BusConfig.h"
#include "platform/bus/BusDirectory.h"
#include "tests/support/DeviceProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using VirtualBus::EBusSide;
using VirtualBus::EDecodeError;
using VirtualBus::ERecordType;
using VirtualBus::SRecord;

constexpr std::uint32_t kPingTag = 0xFFFFFFFF;
constexpr auto kAttachTimeout = std::chrono::seconds(5);

[[noreturn]] void Abort(const char* why) {
    std::fprintf(stderr, "BusDeviceFuzz: %s\n", why);
    std::abort();
}

// The instrument's socket in a private bus of this process.
const std::string& SocketPathInBus() {
    static const VelaTest::CTempBus bus;
    static const std::string path = [] {
        std::string socket;
        if (!VirtualBus::SocketPath(
                bus.Path(), VirtualBus::SocketName(VirtualBus::kClassGeneric, "fuzz"), socket)) {
            Abort("the bus path is too long");
        }
        return socket;
    }();
    return path;
}

// Connects once the instrument has attached.
int Connect(const std::string& path) {
    const sockaddr_un address = Instrument::SocketAddress(path);
    const auto deadline = std::chrono::steady_clock::now() + kAttachTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 &&
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    Abort("the instrument did not attach");
}

// The host's end of the connection: sends bytes and reads the instrument's records.
class CHostEnd {
public:
    explicit CHostEnd(int socket) : fd(socket) {}
    ~CHostEnd() { close(fd); }

    // False once the instrument has closed the connection.
    bool Send(const std::uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                bytes += sent;
                size -= static_cast<std::size_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                // Its answers are read meanwhile, so that it never waits on this end.
                if (!ReadSome(POLLOUT)) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    }
    // Waits for the instrument's next record; false when it closed the connection instead.
    bool Next(SRecord& record) {
        EDecodeError error = EDecodeError::None;
        while (!receiver->Next(record, error)) {
            if (error != EDecodeError::None) {
                Abort(VirtualBus::DecodeErrorText(error));
            }
            if (!ReadSome(0)) {
                return false;
            }
        }
        return true;
    }
    void EndWriting() { shutdown(fd, SHUT_WR); }

private:
    // Waits until the instrument sent something, or until writing is possible when also is
    // POLLOUT; false at the end of the connection.
    bool ReadSome(short also) {
        pollfd waiting{fd, static_cast<short>(POLLIN | also), 0};
        // The fuzzer's own watchdog signal may interrupt the wait.
        while (poll(&waiting, 1, -1) < 0) {
            if (errno != EINTR) {
                Abort("poll failed");
            }
        }
        if ((waiting.revents & POLLIN) == 0) {
            return (waiting.revents & POLLOUT) != 0;
        }
        std::size_t room = 0;
        std::uint8_t* space = receiver->Space(room);
        const ssize_t got = recv(fd, space, room, 0);
        if (got < 0 && errno == EINTR) {
            return true;
        }
        if (got <= 0) {
            return false;
        }
        receiver->Commit(static_cast<std::size_t>(got));
        return true;
    }

    int fd;
    std::unique_ptr<VirtualBus::CRecordReceiver> receiver =
        std::make_unique<VirtualBus::CRecordReceiver>(EBusSide::Host);
};

// Sends one whole record and waits until the instrument has dealt with it; false once it closed
// the connection.
bool SendPaced(CHostEnd& host, const std::uint8_t* bytes, std::size_t size, bool& opened) {
    if (!host.Send(bytes, size)) {
        return false;
    }
    SRecord answer;
    if (!opened) {
        // Before it is open, the instrument answers every record or closes the connection.
        if (!host.Next(answer)) {
            return false;
        }
        opened = answer.type == ERecordType::Opened && answer.status == VirtualBus::kStatusSuccess;
        return true;
    }
    SRecord ping;
    ping.type = ERecordType::Ioctl;
    ping.tag = kPingTag;
    ping.code = VirtualBus::kIoctlGetDriverName;
    ping.capacity = sizeof VirtualBus::kDriverName;
    std::uint8_t encoded[VirtualBus::kLengthSize + 16];
    const std::size_t pingSize = VirtualBus::EncodeRecord(ping, encoded, sizeof encoded);
    if (!host.Send(encoded, pingSize)) {
        return false;
    }
    do {
        if (!host.Next(answer)) {
            return false;
        }
    } while (answer.type != ERecordType::IoctlDone || answer.tag != kPingTag);
    return true;
}

void Play(CHostEnd& host, const std::uint8_t* data, std::size_t size) {
    bool opened = false;
    std::size_t at = 0;
    for (;;) {
        SRecord record;
        EDecodeError error = EDecodeError::None;
        const std::size_t length =
            VirtualBus::DecodeRecord(EBusSide::Device, data + at, size - at, record, error);
        if (length == 0) {
            break;
        }
        if (!SendPaced(host, data + at, length, opened)) {
            return;
        }
        at += length;
    }
    host.Send(data + at, size - at);
    host.EndWriting();
    SRecord answer;
    while (host.Next(answer)) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the input's bytes, so that a read past them is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::string& path = SocketPathInBus();
    Instrument::SInstrumentOptions options;
    options.function.timing = *Instrument::FindTimingProfile("instant");
    Instrument::CEventLog log(false);
    Instrument::CBusInstrument instrument(options, path, log);
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        Abort("no pipe");
    }
    // No signal ends a refusal of opens here: the instrument refuses none.
    std::thread server([&] { instrument.Run(stop[0], -1); });
    {
        CHostEnd host(Connect(path));
        Play(host, bytes.data(), bytes.size());
    }
    if (write(stop[1], "x", 1) != 1) {
        Abort("cannot stop the instrument");
    }
    server.join();
    close(stop[0]);
    close(stop[1]);
    return 0;
}
