#include "fuzz/support/BusRecorder.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/types.h>

extern "C" {
int __real_connect(int fd, const sockaddr* address, socklen_t length);
ssize_t __real_sendmsg(int fd, const msghdr* message, int flags);
ssize_t __real_recv(int fd, void* bytes, size_t size, int flags);
}

namespace Fuzz {

namespace {

struct SRecording {
    std::mutex lock;
    bool on = false;
    std::map<int, std::size_t> connectionOfSocket;
    std::vector<std::vector<SBusPiece>> connections;
};

SRecording& Recording() {
    static SRecording recording;
    return recording;
}

// Moves the bytes and keeps what moved, as one step: what a call sent is kept before the answer
// it draws can be received on another thread. The tool's bus calls do not block. moved(count)
// gives the first count bytes the call moved.
template <class TCall, class TMoved>
ssize_t MoveAndKeep(int fd, bool toDevice, TCall call, TMoved moved) {
    SRecording& recording = Recording();
    std::lock_guard<std::mutex> guard(recording.lock);
    const ssize_t count = call();
    const auto found = recording.connectionOfSocket.find(fd);
    if (count > 0 && recording.on && found != recording.connectionOfSocket.end()) {
        recording.connections[found->second].push_back(
            {toDevice, moved(static_cast<std::size_t>(count))});
    }
    return count;
}

// The first count bytes of a gathered write's parts.
std::vector<std::uint8_t> Gathered(const msghdr& message, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < message.msg_iovlen && bytes.size() < count; ++i) {
        const auto* first = static_cast<const std::uint8_t*>(message.msg_iov[i].iov_base);
        const std::size_t take = std::min(message.msg_iov[i].iov_len, count - bytes.size());
        bytes.insert(bytes.end(), first, first + take);
    }
    return bytes;
}

bool Tracked(int fd) {
    SRecording& recording = Recording();
    std::lock_guard<std::mutex> guard(recording.lock);
    return recording.on && recording.connectionOfSocket.count(fd) != 0;
}

} // namespace

void StartBusRecording() {
    SRecording& recording = Recording();
    std::lock_guard<std::mutex> guard(recording.lock);
    recording.on = true;
}

std::vector<std::vector<SBusPiece>> TakeBusRecording() {
    SRecording& recording = Recording();
    std::lock_guard<std::mutex> guard(recording.lock);
    recording.on = false;
    recording.connectionOfSocket.clear();
    return std::move(recording.connections);
}

} // namespace Fuzz

// A socket connected anew is a new connection, whatever the socket's number was used for before.
extern "C" int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
    const int result = __real_connect(fd, address, length);
    Fuzz::SRecording& recording = Fuzz::Recording();
    std::lock_guard<std::mutex> guard(recording.lock);
    if (result == 0 && recording.on && address->sa_family == AF_UNIX) {
        recording.connectionOfSocket[fd] = recording.connections.size();
        recording.connections.emplace_back();
    }
    return result;
}

// Calls on other sockets go straight through: they may block.
extern "C" ssize_t __wrap_sendmsg(int fd, const msghdr* message, int flags) {
    if (!Fuzz::Tracked(fd)) {
        return __real_sendmsg(fd, message, flags);
    }
    return Fuzz::MoveAndKeep(
        fd, true, [&] { return __real_sendmsg(fd, message, flags); },
        [&](std::size_t count) { return Fuzz::Gathered(*message, count); });
}

extern "C" ssize_t __wrap_recv(int fd, void* bytes, size_t size, int flags) {
    if (!Fuzz::Tracked(fd)) {
        return __real_recv(fd, bytes, size, flags);
    }
    return Fuzz::MoveAndKeep(
        fd, false, [&] { return __real_recv(fd, bytes, size, flags); },
        [&](std::size_t count) {
            const auto* first = static_cast<const std::uint8_t*>(bytes);
            return std::vector<std::uint8_t>(first, first + count);
        });
}
