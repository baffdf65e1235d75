/*
 * Plays a device on the virtual bus: a Unix socket in the bus directory, served by a thread that
 * answers the host's records. One connection at a time holds the device, and it becomes the holder
 * through an Open record. Test methods run on the test's thread and share the queues and the
 * holder with the server thread under one mutex. The Await methods block on a condition variable
 * that the server signals when a read, a write or a disconnection has been recorded.
 */
#include "tests/platform/ScriptedDevice.h"

#include "platform/bus/BusConfig.h"
#include "platform/bus/BusDirectory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace PlatformTest {

using namespace VirtualBus;

namespace {

// Generous for a loaded machine: only a broken platform layer waits this long.
constexpr auto kPatience = std::chrono::seconds(30);

// A stream socket may take only part of the data, so this loops: of 10 bytes, 4 may go first and 6
// next. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the test
// process.
void SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// True when the peer has closed its end.
bool HasEnded(int fd) {
    char byte = 0;
    // Peeking leaves any waiting byte for the server loop, and a result of 0 means end of stream.
    // An open but idle connection gives -1.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

CTemporaryBus::CTemporaryBus() {
    char pattern[] = "/tmp/vela-bus-XXXXXX";
    // mkdtemp writes the final name into pattern itself.
    if (mkdtemp(pattern) != nullptr) {
        path = pattern;
    }
    setenv("VELA_USB_BUS", path.c_str(), 1);
}

CTemporaryBus::~CTemporaryBus() {
    const std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    unsetenv("VELA_USB_BUS");
}

CScriptedDevice::CScriptedDevice(const std::string& bus, const GUID& interfaceClass,
                                 const std::string& name) {
    SocketPath(bus, SocketName(interfaceClass, name), path);
    // Bound under a hidden name and renamed into place, so that it appears whole.
    const std::string hidden = bus + "/.attach-" + name;
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(hidden);
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener, 8), 0);
    // The socket already listens when the rename makes it visible, so a host that finds it can
    // connect at once and waits in the backlog until Serve accepts.
    EXPECT_EQ(rename(hidden.c_str(), path.c_str()), 0);
    EXPECT_EQ(pipe(wake), 0);
    // Started last, because Serve uses the listener and the wake pipe.
    server = std::thread([this] { Serve(); });
}

CScriptedDevice::~CScriptedDevice() {
    Detach();
}

void CScriptedDevice::CloseAll() {
    if (server.joinable()) {
        // Any byte other than 'r' tells Serve to return. After the join no other thread uses the
        // connections, so they are closed without the lock.
        EXPECT_EQ(write(wake[1], "x", 1), 1);
        server.join();
    }
    for (const auto& connection : connections) {
        close(connection->fd);
    }
    connections.clear();
    // Setting each descriptor to -1 makes a second call harmless, as when the destructor follows
    // Kill or Detach.
    for (int& fd : {std::ref(listener), std::ref(wake[0]), std::ref(wake[1])}) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

// Leaves the socket's name in the bus directory with nobody listening behind it. The later Detach
// finds listener at -1 and does not unlink it either.
void CScriptedDevice::Kill() {
    CloseAll();
}

void CScriptedDevice::Detach() {
    if (listener >= 0) {
        unlink(path.c_str());
    }
    CloseAll();
}

void CScriptedDevice::Serve() {
    for (;;) {
        // Rebuilt on each pass, since connections and deaf change. Entry 0 is the wake pipe, entry
        // 1 the listener, and entry i + 2 belongs to connections[i].
        std::vector<pollfd> waiting = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& connection : connections) {
                // With no events requested, poll still reports a hang-up, so a deaf device notices
                // when the host goes.
                waiting.push_back({connection->fd, static_cast<short>(deaf ? 0 : POLLIN), 0});
            }
        }
        if (poll(waiting.data(), waiting.size(), -1) < 0) {
            return;
        }
        if (waiting[0].revents != 0) {
            char reason = 0;
            if (read(wake[0], &reason, 1) != 1 || reason != 'r') {
                return;
            }
            continue;
        }
        if (waiting[1].revents != 0) {
            // Accept takes the mutex itself, so it has to run before the guard below.
            Accept();
        }
        std::lock_guard<std::mutex> guard(lock);
        // Runs backwards because Drop erases an element: with three connections, dropping 1 moves
        // only 2, which has been handled. A connection just accepted has no entry in waiting and
        // is left for the next pass.
        for (std::size_t i = waiting.size() - 2; i-- > 0;) {
            if (waiting[i + 2].revents == 0) {
                continue;
            }
            SConnection& connection = *connections[i];
            std::size_t room = 0;
            std::uint8_t* space = connection.receiver.Space(room);
            const ssize_t n = recv(connection.fd, space, room, 0);
            bool keep = n > 0;
            if (keep) {
                connection.receiver.Commit(static_cast<std::size_t>(n));
                SRecord record;
                EDecodeError error;
                // One recv may bring several records or only part of one. Next returning false
                // with no error means that more bytes are needed; an error ends the connection.
                while (keep && connection.receiver.Next(record, error)) {
                    keep = OnRecord(connection, record);
                }
                keep = keep && error == EDecodeError::None;
            }
            if (!keep) {
                Drop(i);
            }
        }
    }
}

void CScriptedDevice::Accept() {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        std::lock_guard<std::mutex> guard(lock);
        connections.push_back(std::make_unique<SConnection>(SConnection{fd}));
    }
}

void CScriptedDevice::Drop(std::size_t index) {
    const int fd = connections[index]->fd;
    // Only the holder's end frees the device. Its pending read, registration and held writes go
    // with it, while recorded writes and queued interrupts stay for the test.
    if (fd == holder) {
        holder = -1;
        readWaiting = false;
        registered = false;
        heldWrites.clear();
    }
    close(fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
    changed.notify_all();
}

void CScriptedDevice::Answer(int fd, const SRecord& record) {
    // The whole encoded record has to fit here, which limits the data one answer can carry.
    std::uint8_t wire[256];
    const std::size_t size = EncodeRecord(record, wire, sizeof(wire));
    EXPECT_GT(size, 0u);
    SendAll(fd, wire, size);
}

// With lock held. False ends the connection.
bool CScriptedDevice::OnRecord(SConnection& connection, const SRecord& record) {
    SRecord answer;
    switch (record.type) {
    case ERecordType::Open:
        answer.type = ERecordType::Opened;
        // A host may close and reopen before the loop has seen the old connection end, so an ended
        // holder does not count as busy.
        if (holder >= 0 && !HasEnded(holder)) {
            answer.status = ERROR_ACCESS_DENIED;
        } else if (record.version != kBusVersion) {
            answer.status = ERROR_INVALID_PARAMETER;
        } else {
            holder = connection.fd;
        }
        Answer(connection.fd, answer);
        // A refused host gets its status first and is then disconnected.
        return answer.status == 0;
    case ERecordType::Ioctl:
        AnswerIoctl(connection.fd, record);
        return true;
    case ERecordType::Write:
        writes.emplace_back(record.data, record.data + record.size);
        changed.notify_all();
        // The write is already visible to AwaitWrites, but the host gets no completion until it
        // cancels this tag.
        if (holdWrites) {
            heldWrites.push_back(record.tag);
            return true;
        }
        answer.type = ERecordType::WriteDone;
        answer.tag = record.tag;
        answer.bytes = record.size;
        Answer(connection.fd, answer);
        return true;
    case ERecordType::Read:
        // Only noted here; the completion comes from AnswerRead or from a Cancel with the same
        // tag.
        readWaiting = true;
        readTag = record.tag;
        readCapacity = record.capacity;
        changed.notify_all();
        return true;
    case ERecordType::Cancel:
        answer.tag = record.tag;
        answer.status = ERROR_OPERATION_ABORTED;
        // A Cancel may cross with a completion already sent. Its tag then matches nothing and gets
        // no answer, so an operation is not completed twice.
        if (readWaiting && record.tag == readTag) {
            readWaiting = false;
            answer.type = ERecordType::ReadDone;
            Answer(connection.fd, answer);
        }
        if (std::find(heldWrites.begin(), heldWrites.end(), record.tag) != heldWrites.end()) {
            heldWrites.erase(std::find(heldWrites.begin(), heldWrites.end(), record.tag));
            answer.type = ERecordType::WriteDone;
            Answer(connection.fd, answer);
        }
        return true;
    default:
        return false;
    }
}

void CScriptedDevice::AnswerIoctl(int fd, const SRecord& record) {
    SRecord answer;
    answer.type = ERecordType::IoctlDone;
    answer.tag = record.tag;
    Bytes output;
    switch (record.code) {
    case kIoctlRegisterEvent:
        registered = true;
        break;
    case kIoctlUnregisterEvent:
        registered = false;
        break;
    case kIoctlReadInterrupt:
        // An empty queue still succeeds, with zero bytes, which tells the host that it has read
        // everything.
        if (!interrupts.empty()) {
            output = interrupts.front();
            interrupts.erase(interrupts.begin());
        }
        break;
    case kIoctlGetDriverName:
        output.assign(kDriverName, kDriverName + std::strlen(kDriverName));
        break;
    default:
        answer.status = ERROR_INVALID_FUNCTION;
    }
    // Cut to what the host can take: an 8-byte packet read with capacity 4 gives its first 4
    // bytes, and the rest is gone with the packet.
    output.resize(std::min<std::size_t>(output.size(), record.capacity));
    answer.data = output.data();
    answer.size = static_cast<std::uint32_t>(output.size());
    Answer(fd, answer);
    // Packets queued before registration sent no notice, so one follows the completion now.
    if (record.code == kIoctlRegisterEvent && !interrupts.empty()) {
        SRecord notice;
        notice.type = ERecordType::Interrupt;
        Answer(fd, notice);
    }
}

std::uint32_t CScriptedDevice::AwaitRead() {
    std::unique_lock<std::mutex> guard(lock);
    // The wait releases the mutex so that Serve can record the read. One that has already arrived
    // satisfies it at once.
    EXPECT_TRUE(changed.wait_for(guard, kPatience, [this] { return readWaiting; }));
    return readCapacity;
}

void CScriptedDevice::AnswerRead(const Bytes& data, std::uint32_t status) {
    std::lock_guard<std::mutex> guard(lock);
    // Call AwaitRead first: without a pending read there is no tag to answer, and the test fails
    // here.
    ASSERT_TRUE(readWaiting);
    readWaiting = false;
    SRecord answer;
    answer.type = ERecordType::ReadDone;
    answer.tag = readTag;
    answer.status = status;
    answer.data = data.data();
    answer.size = static_cast<std::uint32_t>(data.size());
    Answer(holder, answer);
}

void CScriptedDevice::HoldWrites() {
    std::lock_guard<std::mutex> guard(lock);
    holdWrites = true;
}

std::vector<Bytes> CScriptedDevice::AwaitWrites(std::size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    // Counts all writes since the device was created, not new ones: after two writes, waiting for
    // one more takes n = 3.
    EXPECT_TRUE(changed.wait_for(guard, kPatience, [&] { return writes.size() >= n; }));
    return writes;
}

void CScriptedDevice::QueueInterrupt(const Bytes& packet) {
    std::lock_guard<std::mutex> guard(lock);
    interrupts.push_back(packet);
    // A notice goes out only when the queue stops being empty. If two packets arrive before the
    // host reads, it gets one notice and has to read until the answer is empty.
    if (registered && interrupts.size() == 1) {
        SRecord notice;
        notice.type = ERecordType::Interrupt;
        Answer(holder, notice);
    }
}

void CScriptedDevice::SendRaw(const Bytes& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(holder, 0);
    // Skips EncodeRecord, so a test can send malformed or partial records. Holding the mutex keeps
    // these bytes from mixing with an answer.
    SendAll(holder, bytes.data(), bytes.size());
}

void CScriptedDevice::StopReading() {
    std::lock_guard<std::mutex> guard(lock);
    deaf = true;
    // Serve may be blocked in poll with the old event list. The 'r' makes it start a new pass and
    // stop asking for input.
    EXPECT_EQ(write(wake[1], "r", 1), 1);
}

void CScriptedDevice::AwaitHostGone() {
    std::unique_lock<std::mutex> guard(lock);
    // Drop resets holder when the server loop sees the connection end.
    EXPECT_TRUE(changed.wait_for(guard, kPatience, [this] { return holder < 0; }));
}

} // namespace PlatformTest
