#include "fuzz/support/BusRecorder.h"

#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/types.h>

extern "C" {
int __real_connect(int fd, const sockaddr* address, socklen_t length);
ssize_t __real_send(int fd, const void* bytes, size_t size, int flags);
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
// it draws can be received on another thread. The tool's bus calls do not block.
template <class TCall> ssize_t MoveAndKeep(int fd, bool toDevice, const void* bytes, TCall call) {
    SRecording& recording = Recording();
    std::lock_guard<std::mutex> guard(recording.lock);
    const ssize_t moved = call();
    const auto found = recording.connectionOfSocket.find(fd);
    if (moved > 0 && recording.on && found != recording.connectionOfSocket.end()) {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        recording.connections[found->second].push_back(
            {toDevice, std::vector<std::uint8_t>(first, first + moved)});
    }
    return moved;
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
extern "C" ssize_t __wrap_send(int fd, const void* bytes, size_t size, int flags) {
    if (!Fuzz::Tracked(fd)) {
        return __real_send(fd, bytes, size, flags);
    }
    return Fuzz::MoveAndKeep(fd, true, bytes, [&] { return __real_send(fd, bytes, size, flags); });
}

extern "C" ssize_t __wrap_recv(int fd, void* bytes, size_t size, int flags) {
    if (!Fuzz::Tracked(fd)) {
        return __real_recv(fd, bytes, size, flags);
    }
    return Fuzz::MoveAndKeep(fd, false, bytes, [&] { return __real_recv(fd, bytes, size, flags); });
}
