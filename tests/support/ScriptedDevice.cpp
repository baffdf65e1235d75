/*
 * Plays the device end of a bus socket, steered by the test's own thread. A server thread polls a
 * wake pipe, the listener and the connections, turns received bytes into records and answers them
 * at once or leaves them pending for the test. One mutex guards the state both threads use, and a
 * condition variable tells waiting test calls that a read, a write or a disconnect has come. An
 * open makes its connection the holder, and dropping the holder clears its pending read and held
 * writes. Teardown stops and joins the server before any socket is closed.
 */
#include "tests/support/ScriptedDevice.h"

#include "platform/bus/BusDirectory.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace VelaTest {

using namespace VirtualBus;

namespace {

// Generous for a loaded machine: only a broken platform layer waits this long.
constexpr auto kPatience = std::chrono::seconds(30);

// The high byte of wValue is the descriptor type and the low byte its index, so 0x0100 is type 1
// (device), index 0.
constexpr std::uint16_t kDeviceDescriptor = 0x0100;
constexpr std::uint8_t kStringDescriptor = 3;
// String indices 1 to 4: manufacturer, product, device string, interface.
constexpr std::uint8_t kProductIndex = 2;
// Vendor requests answered: 8 the largest message (4 bytes); every other one 2 bytes of 0.
constexpr std::uint8_t kMaxMessageRequest = 8;
constexpr std::uint32_t kMaxMessage = 49152;

void SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    // send may take only part of the bytes, so the loop goes on from where it stopped. A failure
    // ends it quietly, since a test may well have closed the host's end; MSG_NOSIGNAL turns that
    // case into an error return instead of a SIGPIPE that would end the process.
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
    // The address starts zeroed and its last byte is never written, so the path stays terminated;
    // a longer path is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// True when the peer has closed its end.
bool HasEnded(int fd) {
    char byte = 0;
    // recv gives 0 only when the peer has closed and nothing is left to read. MSG_PEEK leaves any
    // bytes for Receive, and MSG_DONTWAIT gives -1 for a quiet open peer instead of blocking.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

SRecord Done(ERecordType type, std::uint32_t tag, std::uint32_t status) {
    SRecord record;
    record.type = type;
    record.tag = tag;
    record.status = status;
    return record;
}

} // namespace

CScriptedDevice::CScriptedDevice(const CTempBus& bus, const std::string& name,
                                 const SScriptedIdentity& identity)
    : identity(identity) {
    SocketPath(bus.Path(), SocketName(identity.interfaceClass, name), path);
    // Bound under a hidden name and renamed into place, so that it appears whole.
    const std::string hidden = bus.Path() + "/.attach-" + name;
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(hidden);
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener, 8), 0);
    // This comes after listen, so whoever finds the public name can already connect; early
    // connections wait in the backlog until the server runs.
    EXPECT_EQ(rename(hidden.c_str(), path.c_str()), 0);
    EXPECT_EQ(pipe(wake), 0);
    // Started last, because Serve uses the listener and the wake pipe from its first step.
    server = std::thread([this] { Serve(); });
}

CScriptedDevice::~CScriptedDevice() {
    Detach();
}

void CScriptedDevice::CloseAll() {
    // The server is joined without holding the lock, which it may need to finish its round. Once
    // it has ended, it can no longer touch the connections. A second call finds nothing to join
    // and every descriptor at -1, so it does nothing.
    if (server.joinable()) {
        EXPECT_EQ(write(wake[1], "x", 1), 1);
        server.join();
    }
    for (const auto& connection : connections) {
        close(connection->fd);
    }
    connections.clear();
    for (int& fd : {std::ref(listener), std::ref(wake[0]), std::ref(wake[1])}) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

void CScriptedDevice::Kill() {
    CloseAll();
}

void CScriptedDevice::Detach() {
    // After Kill the listener is -1, so the destructor, which also comes through here, leaves the
    // socket file in place as a dead process would.
    if (listener >= 0) {
        unlink(path.c_str());
    }
    CloseAll();
}

// Any number of connections (the host probes presence with one that sends nothing); the first
// that opens holds the device. The wake pipe carries 'r' to poll afresh, anything else to stop.
void CScriptedDevice::Serve() {
    for (;;) {
        // Rebuilt on each round: slot 0 is the wake pipe, slot 1 the listener, and connection i
        // sits in slot i + 2.
        std::vector<pollfd> waiting = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& connection : connections) {
                // Even with no events asked for, poll reports hang-ups and errors, so a deaf
                // device still notices a closed connection.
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
            Accept();
        }
        // Taken only now, because Accept locks the same non-recursive mutex itself.
        std::lock_guard<std::mutex> guard(lock);
        // Runs backwards, because Receive may erase connection i and shift the later ones down.
        // The count comes from the polled set, so a connection accepted just now has no result yet
        // and waits for the next round. With four slots, i takes the values 1 and 0.
        for (std::size_t i = waiting.size() - 2; i-- > 0;) {
            if (waiting[i + 2].revents != 0) {
                Receive(i);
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

// With lock held: takes what connection index sent and ends it on a broken record or its end.
void CScriptedDevice::Receive(std::size_t index) {
    SConnection& connection = *connections[index];
    std::size_t room = 0;
    std::uint8_t* space = connection.receiver.Space(room);
    const ssize_t n = recv(connection.fd, space, room, 0);
    bool keep = n > 0;
    if (keep) {
        connection.receiver.Commit(static_cast<std::size_t>(n));
        SRecord record;
        EDecodeError error = EDecodeError::None;
        // One recv may bring several records or only part of one, so records are taken until Next
        // has no more or a handler ends the connection.
        while (keep && connection.receiver.Next(record, error)) {
            keep = OnRecord(connection, record);
        }
        // Next also returns false when it has merely run out of bytes; the error tells a broken
        // record from that.
        keep = keep && error == EDecodeError::None;
    }
    if (!keep) {
        // Must come last, since Drop destroys the object that connection refers to.
        Drop(index);
    }
}

void CScriptedDevice::Drop(std::size_t index) {
    const int fd = connections[index]->fd;
    // Only the holder's end resets the device state; a presence probe that closes leaves the open
    // connection's read and writes alone.
    if (fd == holder) {
        holder = -1;
        readWaiting = false;
        registered = false;
        heldWrites.clear();
    }
    close(fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
    // Wakes AwaitHostGone, which waits for the holder to go.
    changed.notify_all();
}

// Runs with the lock held, on the server thread or on the test's; the lock keeps two records from
// mixing on the socket.
void CScriptedDevice::Answer(int fd, const SRecord& record) {
    static thread_local std::uint8_t wire[kMaxRecordBytes];
    const std::size_t size = EncodeRecord(record, wire, sizeof(wire));
    EXPECT_GT(size, 0u);
    SendAll(fd, wire, size);
}

// With lock held. False ends the connection.
bool CScriptedDevice::OnRecord(SConnection& connection, const SRecord& record) {
    if (record.type == ERecordType::Open) {
        return OnOpen(connection, record);
    }
    switch (record.type) {
    case ERecordType::Ioctl:
        AnswerIoctl(connection.fd, record);
        return true;
    case ERecordType::Write:
        OnWrite(connection.fd, record);
        return true;
    case ERecordType::Read:
        // The read is noted before a failure armed by an earlier FailRead is applied, so that
        // failure can answer it at once; waiters then find readWaiting false again. Only one read
        // is tracked, and a further one replaces its tag and capacity.
        readWaiting = true;
        readTag = record.tag;
        readCapacity = record.capacity;
        AnswerReadFailure();
        changed.notify_all();
        return true;
    case ERecordType::Cancel:
        OnCancel(connection.fd, record.tag);
        return true;
    default:
        return false;
    }
}

// A connection whose holder has ended does not stand in the way of the next one.
bool CScriptedDevice::OnOpen(SConnection& connection, const SRecord& record) {
    SRecord answer;
    answer.type = ERecordType::Opened;
    // The old holder's close may still be unread in its own poll slot when the next open is
    // handled, so its socket is asked directly.
    if (holder >= 0 && !HasEnded(holder)) {
        answer.status = ERROR_ACCESS_DENIED;
    } else if (record.version != kBusVersion) {
        answer.status = ERROR_INVALID_PARAMETER;
    } else {
        holder = connection.fd;
    }
    // Sent in every case, so that a refused host learns the status before its connection is
    // dropped.
    Answer(connection.fd, answer);
    return answer.status == 0 && !(endAfterGrant && record.access == kAccessReadWrite);
}

void CScriptedDevice::OnWrite(int fd, const SRecord& record) {
    // Recorded before it is held or answered, so AwaitWrites also sees writes that are still
    // pending.
    writes.emplace_back(record.data, record.data + record.size);
    changed.notify_all();
    if (holdWrites) {
        heldWrites.push_back({record.tag, record.size});
        return;
    }
    SRecord done = Done(ERecordType::WriteDone, record.tag, 0);
    done.bytes = record.size;
    Answer(fd, done);
}

void CScriptedDevice::OnCancel(int fd, std::uint32_t tag) {
    // A tag that matches nothing pending gets no answer, for instance when the request was
    // completed just before the cancel arrived.
    if (readWaiting && tag == readTag) {
        readWaiting = false;
        Answer(fd, Done(ERecordType::ReadDone, tag, ERROR_OPERATION_ABORTED));
    }
    const auto held = std::find_if(heldWrites.begin(), heldWrites.end(),
                                   [tag](const SHeldWrite& write) { return write.tag == tag; });
    if (held != heldWrites.end()) {
        heldWrites.erase(held);
        Answer(fd, Done(ERecordType::WriteDone, tag, ERROR_OPERATION_ABORTED));
    }
}

void CScriptedDevice::AnswerIoctl(int fd, const SRecord& record) {
    // Receive's caller holds the lock, so other connections and the test's locking calls wait out
    // this delay too.
    std::this_thread::sleep_for(ioctlDelay);
    Bytes output;
    std::uint32_t status = 0;
    switch (record.code) {
    case kIoctlRegisterEvent:
    case kIoctlUnregisterEvent:
        status = identity.interruptPipe ? 0 : ERROR_INVALID_FUNCTION;
        // Registering sets this and unregistering clears it; without an interrupt pipe both are
        // refused and it stays false.
        registered = identity.interruptPipe && record.code == kIoctlRegisterEvent;
        break;
    case kIoctlReadInterrupt:
        // An empty queue still answers with success, only without data.
        if (!interrupts.empty()) {
            output = interrupts.front();
            interrupts.erase(interrupts.begin());
        }
        break;
    case kIoctlGetDriverName:
        output.assign(identity.driverName, identity.driverName + std::strlen(identity.driverName));
        break;
    case kIoctlGetManufacturerIndex:
    case kIoctlGetProductIndex:
    case kIoctlGetDeviceStringIndex:
    case kIoctlGetInterfaceStringIndex:
        // Relies on the four codes lying 4 apart in this order: the manufacturer's code gives 1
        // and the code 4 above it gives 2. The results are the indices StringDescriptor takes.
        output = {static_cast<std::uint8_t>(1 + (record.code - kIoctlGetManufacturerIndex) / 4)};
        break;
    case kIoctlGetInterfaceNumber:
        output = {0, 0};
        break;
    case kIoctlControlTransfer:
        output = ControlTransfer(record.data);
        // ControlTransfer returns nothing for a stall, which the host sees as a failed request.
        status = output.empty() ? ERROR_GEN_FAILURE : 0;
        break;
    default:
        status = ERROR_INVALID_FUNCTION;
    }
    SRecord answer = Done(ERecordType::IoctlDone, record.tag, status);
    // Cut to the room the host offered: ten bytes of output for a capacity of 4 go out as the
    // first 4, with the status unchanged.
    output.resize(std::min<std::size_t>(output.size(), record.capacity));
    answer.data = output.data();
    answer.size = static_cast<std::uint32_t>(output.size());
    Answer(fd, answer);
    // Packets queued before the registration could not be announced then, so one notice follows
    // the answer to it.
    if (record.code == kIoctlRegisterEvent && registered && !interrupts.empty()) {
        Answer(fd, SRecord{});
    }
}

// Device descriptor, strings, vendor values; empty for a stall.
Bytes CScriptedDevice::ControlTransfer(const std::uint8_t* setup) {
    const std::uint8_t request = setup[1];
    // The setup packet is little-endian: the bytes 00 01 give 0x0100, the device descriptor.
    const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
    Bytes answer;
    if (setup[0] == 0x80 && value == kDeviceDescriptor) {
        // A device descriptor is 18 bytes long, with the vendor id at offset 8 and the product id
        // at 10, low byte first. The other fields stay 0.
        answer.assign(18, 0);
        answer[8] = static_cast<std::uint8_t>(kVendorId);
        answer[9] = static_cast<std::uint8_t>(kVendorId >> 8);
        answer[10] = static_cast<std::uint8_t>(identity.productId);
        answer[11] = static_cast<std::uint8_t>(identity.productId >> 8);
    } else if (setup[0] == 0x80 && value >> 8 == kStringDescriptor) {
        const std::uint8_t index = static_cast<std::uint8_t>(value);
        if (index == kProductIndex) {
            productRequests.push_back(length);
        }
        answer = StringDescriptor(index);
    } else if (request == kMaxMessageRequest) {
        // Low byte first: 49152 is 0xC000, so the answer is 00 C0 00 00.
        for (int i = 0; i < 4; ++i) {
            answer.push_back(static_cast<std::uint8_t>(kMaxMessage >> (8 * i)));
        }
    } else {
        // Any length but 2 leaves the answer empty, which counts as a stall.
        answer.assign(length == 2 ? 2 : 0, 0);
    }
    // A host may ask for just the start of a descriptor: with wLength 2, "Vela Sonet 2" yields
    // only the bytes 26 and 3.
    if (answer.size() > length) {
        answer.resize(length);
    }
    return answer;
}

Bytes CScriptedDevice::StringDescriptor(std::uint8_t index) const {
    const char* const texts[] = {"Morvik", identity.productString, "SN-1", "Control"};
    // An index outside 1 to 4, 0 included, gets the first text.
    const char* text = index >= 1 && index <= 4 ? texts[index - 1] : texts[0];
    const std::size_t characters = std::strlen(text);
    // Each character takes two bytes after the two of the header, so 12 characters give 26. The
    // length is a single byte, which limits a text to 126 characters. The zero high bytes make
    // UTF-16 of ASCII text only.
    Bytes descriptor = {static_cast<std::uint8_t>(2 + 2 * characters), kStringDescriptor};
    for (std::size_t i = 0; i < characters; ++i) {
        descriptor.push_back(static_cast<std::uint8_t>(text[i]));
        descriptor.push_back(0);
    }
    return descriptor;
}

// With lock held: a failure the test asked for answers the outstanding READ.
void CScriptedDevice::AnswerReadFailure() {
    // Works once: the failure is cleared when used, and stays armed while no read is outstanding.
    // Zero means none, so FailRead(0) takes back a failure not yet used.
    if (readFailure != 0 && readWaiting && holder >= 0) {
        readWaiting = false;
        Answer(holder, Done(ERecordType::ReadDone, readTag, readFailure));
        readFailure = 0;
    }
}

std::uint32_t CScriptedDevice::AwaitRead() {
    std::unique_lock<std::mutex> guard(lock);
    // The wait releases the lock, which the server needs to take in the read. After a timeout the
    // test is marked failed, and the capacity returned is 0 or that of an earlier read.
    EXPECT_TRUE(changed.wait_for(guard, kPatience, [this] { return readWaiting; }));
    return readCapacity;
}

bool CScriptedDevice::ReadWaiting() const {
    std::lock_guard<std::mutex> guard(lock);
    return readWaiting;
}

void CScriptedDevice::AnswerRead(const Bytes& data, std::uint32_t status) {
    std::lock_guard<std::mutex> guard(lock);
    // The assertion returns from this function, so nothing is sent when no read is outstanding.
    ASSERT_TRUE(readWaiting);
    readWaiting = false;
    SRecord answer = Done(ERecordType::ReadDone, readTag, status);
    answer.data = data.data();
    answer.size = static_cast<std::uint32_t>(data.size());
    Answer(holder, answer);
}

void CScriptedDevice::FailRead(std::uint32_t status) {
    std::lock_guard<std::mutex> guard(lock);
    readFailure = status;
    AnswerReadFailure();
}

void CScriptedDevice::HoldWrites() {
    std::lock_guard<std::mutex> guard(lock);
    holdWrites = true;
}

void CScriptedDevice::ReleaseWrites() {
    std::lock_guard<std::mutex> guard(lock);
    holdWrites = false;
    // Completes the writes in order of arrival, each with its full size. Drop empties the list
    // when the holder goes, so they are not answered on its closed socket.
    for (const SHeldWrite& held : heldWrites) {
        SRecord done = Done(ERecordType::WriteDone, held.tag, 0);
        done.bytes = held.bytes;
        Answer(holder, done);
    }
    heldWrites.clear();
}

std::vector<Bytes> CScriptedDevice::AwaitWrites(std::size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    // The list is never cleared, so n counts from the attachment: after waiting for 2, the next
    // transfer is awaited with 3. More than n may be returned.
    EXPECT_TRUE(changed.wait_for(guard, kPatience, [&] { return writes.size() >= n; }));
    return writes;
}

std::vector<Bytes> CScriptedDevice::Writes() const {
    std::lock_guard<std::mutex> guard(lock);
    return writes;
}

std::vector<std::uint16_t> CScriptedDevice::ProductStringRequests() const {
    std::lock_guard<std::mutex> guard(lock);
    return productRequests;
}

void CScriptedDevice::QueueInterrupt(const Bytes& packet) {
    std::lock_guard<std::mutex> guard(lock);
    interrupts.push_back(packet);
    // Only the step from an empty queue to one packet is announced, so three packets queued in a
    // row give one notice and the host has to read until none is left.
    if (registered && interrupts.size() == 1) {
        Answer(holder, SRecord{});
    }
}

void CScriptedDevice::SendRaw(const Bytes& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(holder, 0);
    // Bypasses EncodeRecord, so a test can send a malformed record.
    SendAll(holder, bytes.data(), bytes.size());
}

void CScriptedDevice::StopReading() {
    std::lock_guard<std::mutex> guard(lock);
    deaf = true;
    // The server may be blocked in poll with a set that still asks for data; this makes it build a
    // new one with deaf in force.
    EXPECT_EQ(write(wake[1], "r", 1), 1);
}

void CScriptedDevice::AnswerIoctlsLate(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(lock);
    ioctlDelay = delay;
}

void CScriptedDevice::EndAfterGrant() {
    std::lock_guard<std::mutex> guard(lock);
    endAfterGrant = true;
}

void CScriptedDevice::AwaitHostGone() {
    std::unique_lock<std::mutex> guard(lock);
    // Returns at once if no open has been granted yet, since holder starts at -1.
    EXPECT_TRUE(changed.wait_for(guard, kPatience, [this] { return holder < 0; }));
}

} // namespace VelaTest
