/*
 * Plays a USB device on the virtual bus: a Unix socket in the bus directory, served by a thread of
 * its own, that answers the host's records from a fixed identity. The thread waits in poll on a
 * wake pipe, the listener and the open connections, and passes the holder's records to the
 * handlers for writes and I/O controls. Test code steers it by setting flags under m_lock and then
 * writing to the wake pipe. The noted writes and string requests are shared under the same lock,
 * which the thread must not hold when it enters those handlers.
 */
#include "tests/usb/ScriptedDevice.h"

#include "platform/bus/BusConfig.h"
#include "platform/bus/BusDirectory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace VelaTest {

using VirtualBus::ERecordType;
using VirtualBus::SRecord;

namespace {

// Marks that no read is waiting; a read carrying this very tag would go unnoticed.
constexpr uint32_t kNoReadTag = ~0u;
// The value field of a descriptor request: type 1 in the high byte, index 0 in the low one.
constexpr uint16_t kDeviceDescriptor = 0x0100;
constexpr uint8_t kStringDescriptor = 3;
// String indices 1 to 4: manufacturer, product, device string, interface.
constexpr uint8_t kProductIndex = 2;
// Vendor requests answered: 8 the largest message (4 bytes); every other one 2 bytes of 0.
constexpr uint8_t kMaxMessageRequest = 8;
constexpr uint32_t kMaxMessage = 49152;

// Repeats send until the whole record is out, since a stream socket may take only part of it. On
// an error it gives up silently, and a descriptor of -1 ends the same way, so records for a holder
// that has gone are dropped. MSG_NOSIGNAL keeps a closed peer from ending the process with
// SIGPIPE.
void Send(int connection, const SRecord& record) {
    static thread_local uint8_t buffer[VirtualBus::kMaxRecordBytes];
    const size_t size = VirtualBus::EncodeRecord(record, buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(connection, buffer + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

SRecord Done(ERecordType type, uint32_t tag, uint32_t status) {
    SRecord record;
    record.type = type;
    record.tag = tag;
    record.status = status;
    return record;
}

} // namespace

CScriptedDevice::CScriptedDevice(const CTempBus& bus, const std::string& name,
                                 const SScriptedIdentity& identity)
    : m_identity(identity) {
    VirtualBus::SocketPath(bus.Path(), VirtualBus::SocketName(identity.interfaceClass, name),
                           m_path);
    m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Bound under a hidden name and renamed only once it listens, so a host that finds the final
    // name can connect at once. The socket stays reachable through the rename.
    const std::string temporary = bus.Path() + "/." + name;
    // Leaves the last byte of the zeroed address alone, which keeps the path terminated.
    std::strncpy(address.sun_path, temporary.c_str(), sizeof address.sun_path - 1);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 4) != 0 || rename(temporary.c_str(), m_path.c_str()) != 0 ||
        pipe(m_wake) != 0) {
        throw std::runtime_error("cannot attach " + name);
    }
    // Started last, because Serve uses the listener and the wake pipe from its first round on.
    m_thread = std::thread(&CScriptedDevice::Serve, this);
}

CScriptedDevice::~CScriptedDevice() {
    // The name goes first, so no further host finds the device while it shuts down.
    unlink(m_path.c_str());
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    Wake();
    // The thread polls the descriptors closed below, so it has to end before they do.
    m_thread.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

// Ends the thread's poll, which has no timeout. The byte means nothing by itself: callers set
// their flag first, and the thread looks at the flags.
void CScriptedDevice::Wake() {
    const char byte = 0;
    static_cast<void>(write(m_wake[1], &byte, 1));
}

// Needs no wake-up, as the flag is looked at only when a write arrives.
void CScriptedDevice::HoldWrites() {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_holdWrites = true;
}

// Ends the holding for later writes and asks the thread to send the completions kept so far; the
// sending is left to the thread because it alone knows the holder.
void CScriptedDevice::ReleaseWrites() {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_holdWrites = false;
        m_releaseWrites = true;
    }
    Wake();
}

// Fails one read with the given status, which must not be 0, as 0 stands for no failure requested.
void CScriptedDevice::FailRead(uint32_t status) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_readFailure = status;
    }
    Wake();
}

// Returns a copy made under the lock, since the thread may add writes at any moment.
std::vector<std::vector<uint8_t>> CScriptedDevice::Writes() const {
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_writes;
}

std::vector<uint16_t> CScriptedDevice::ProductStringRequests() const {
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_productRequests;
}

// Any number of connections (the host probes presence with one that sends nothing); the first
// that opens holds the device, and an open from another is refused (status 5) while it does.
void CScriptedDevice::Serve() {
    struct SConnection {
        int fd;
        std::unique_ptr<VirtualBus::CRecordReceiver> receiver;
    };
    std::vector<SConnection> connections;
    // Descriptor of the connection that has the device open, or -1 while it is free.
    int holder = -1;
    uint32_t readTag = kNoReadTag;
    for (;;) {
        // Rebuilt in every round: entry 0 is the wake pipe, entry 1 the listener, and entry i from
        // 2 on belongs to connection i - 2.
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const SConnection& connection : connections) {
            fds.push_back({connection.fd, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), -1);
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_stop) {
            break;
        }
        if (fds[0].revents != 0) {
            // Takes up to 16 wake-ups at once; if more are waiting, the next poll simply returns
            // immediately.
            char drained[16];
            static_cast<void>(read(m_wake[0], drained, sizeof drained));
        }
        if (m_releaseWrites) {
            for (const SRecord& done : m_heldWrites) {
                Send(holder, done);
            }
            m_heldWrites.clear();
            m_releaseWrites = false;
        }
        // Needs both a requested failure and a waiting read; with only one of them nothing is sent
        // and the state is kept. The failure is used up by the read it ends.
        if (m_readFailure != 0 && readTag != kNoReadTag) {
            Send(holder, Done(ERecordType::ReadDone, readTag, m_readFailure));
            readTag = kNoReadTag;
            m_readFailure = 0;
        }
        // Released before records are handled: Handle and ControlTransfer lock the same
        // non-recursive mutex, so keeping it would deadlock the thread.
        lock.unlock();
        if (fds[1].revents != 0) {
            connections.push_back(
                {accept(m_listener, nullptr, nullptr),
                 std::make_unique<VirtualBus::CRecordReceiver>(VirtualBus::EBusSide::Device)});
        }
        // Runs over the polled entries, not over connections, because one accepted just now has no
        // entry yet and waits for the next round.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            SConnection& connection = connections[i - 2];
            size_t room = 0;
            uint8_t* space = connection.receiver->Space(room);
            const ssize_t n = recv(connection.fd, space, room, 0);
            // Zero means the host hung up, a negative value an error. If it was the holder, the
            // device becomes free for the next open and its read is forgotten.
            if (n <= 0) {
                if (connection.fd == holder) {
                    holder = -1;
                    readTag = kNoReadTag;
                }
                close(connection.fd);
                // Only marked here; erasing at once would shift the connections that the remaining
                // entries refer to.
                connection.fd = -1;
                continue;
            }
            connection.receiver->Commit(static_cast<size_t>(n));
            SRecord record;
            VirtualBus::EDecodeError error = VirtualBus::EDecodeError::None;
            // One recv may bring several records, so all complete ones are taken before polling
            // again.
            while (connection.receiver->Next(record, error)) {
                if (record.type == ERecordType::Open) {
                    SRecord opened;
                    opened.type = ERecordType::Opened;
                    // Any open while the device is held is refused, a second one from the holder
                    // included.
                    opened.status = holder < 0 ? 0 : ERROR_ACCESS_DENIED;
                    holder = holder < 0 ? connection.fd : holder;
                    Send(connection.fd, opened);
                } else if (connection.fd != holder) {
                    // Records from a connection that does not hold the device are dropped without
                    // an answer.
                    continue;
                } else if (record.type == ERecordType::Read) {
                    // A read is only remembered: it completes when it is cancelled or made to
                    // fail, never with data.
                    readTag = record.tag;
                } else if (record.type == ERecordType::Cancel && record.tag == readTag) {
                    // Reached only when the tag matches the waiting read; other cancels fall
                    // through to Handle, which ignores them.
                    Send(holder, Done(ERecordType::ReadDone, readTag, ERROR_OPERATION_ABORTED));
                    readTag = kNoReadTag;
                } else {
                    Handle(holder, record);
                }
            }
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const SConnection& c) { return c.fd < 0; }),
                          connections.end());
    }
    for (const SConnection& connection : connections) {
        close(connection.fd);
    }
}

void CScriptedDevice::Handle(int connection, const SRecord& record) {
    switch (record.type) {
    case ERecordType::Ioctl:
        AnswerIoctl(connection, record);
        break;
    case ERecordType::Write: {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_writes.emplace_back(record.data, record.data + record.size);
        // Reports the full size as written, so the host never sees a short write.
        SRecord done = Done(ERecordType::WriteDone, record.tag, 0);
        done.bytes = record.size;
        if (m_holdWrites) {
            m_heldWrites.push_back(done);
        } else {
            Send(connection, done);
        }
        break;
    }
    default:
        break;
    }
}

void CScriptedDevice::AnswerIoctl(int connection, const SRecord& request) {
    std::vector<uint8_t> output;
    uint32_t status = 0;
    switch (request.code) {
    case VirtualBus::kIoctlGetDriverName:
        output.assign(m_identity.driverName, m_identity.driverName + strlen(m_identity.driverName));
        break;
    case VirtualBus::kIoctlGetManufacturerIndex:
    case VirtualBus::kIoctlGetProductIndex:
    case VirtualBus::kIoctlGetDeviceStringIndex:
    case VirtualBus::kIoctlGetInterfaceStringIndex:
        // The four codes lie 4 apart, which gives the string indices 1 to 4: a code 8 above the
        // manufacturer's yields 1 + 8 / 4 = 3, the device string.
        output = {
            static_cast<uint8_t>(1 + (request.code - VirtualBus::kIoctlGetManufacturerIndex) / 4)};
        break;
    case VirtualBus::kIoctlGetInterfaceNumber:
        output = {0, 0};
        break;
    case VirtualBus::kIoctlRegisterEvent:
    case VirtualBus::kIoctlUnregisterEvent:
        status = m_identity.interruptPipe ? 0 : ERROR_INVALID_FUNCTION;
        break;
    case VirtualBus::kIoctlReadInterrupt:
        // Completes at once with success and no bytes.
        break;
    case VirtualBus::kIoctlControlTransfer:
        output = ControlTransfer(request.data);
        // An empty answer stands for a stalled transfer and becomes an error status.
        status = output.empty() ? ERROR_GEN_FAILURE : 0;
        break;
    default:
        status = ERROR_INVALID_FUNCTION;
    }
    SRecord done = Done(ERecordType::IoctlDone, request.tag, status);
    // Cut to the room the host offered, with the status left unchanged.
    output.resize(std::min<size_t>(output.size(), request.capacity));
    // The record only points to the bytes, so output has to live until Send has returned.
    done.data = output.data();
    done.size = static_cast<uint32_t>(output.size());
    Send(connection, done);
}

// Device descriptor, strings (each one the product string), vendor values; empty for a stall.
std::vector<uint8_t> CScriptedDevice::ControlTransfer(const uint8_t* setup) {
    const uint8_t request = setup[1];
    // Fields of a setup packet are little-endian: the bytes 02 03 give 0x0302, string descriptor
    // 2.
    const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    std::vector<uint8_t> answer;
    if (setup[0] == 0x80 && value == kDeviceDescriptor) {
        // The standard size of a device descriptor. Only the vendor id at offset 8 and the product
        // id at offset 10 are filled in, low byte first.
        answer.assign(18, 0);
        answer[8] = static_cast<uint8_t>(VirtualBus::kVendorId);
        answer[9] = static_cast<uint8_t>(VirtualBus::kVendorId >> 8);
        answer[10] = static_cast<uint8_t>(m_identity.productId);
        answer[11] = static_cast<uint8_t>(m_identity.productId >> 8);
    } else if (setup[0] == 0x80 && value >> 8 == kStringDescriptor) {
        const uint8_t index = static_cast<uint8_t>(value);
        if (index == kProductIndex) {
            const std::lock_guard<std::mutex> lock(m_lock);
            // Notes the length as requested, before the answer is cut to it below.
            m_productRequests.push_back(length);
        }
        answer = StringDescriptor(index);
    } else if (request == kMaxMessageRequest) {
        for (int i = 0; i < 4; ++i) {
            // Low byte first: 49152 is 0xC000 and goes out as 00 C0 00 00.
            answer.push_back(static_cast<uint8_t>(kMaxMessage >> (8 * i)));
        }
    } else {
        // A request for exactly two bytes gets zeros; one for another length stays empty, which
        // AnswerIoctl turns into a failure.
        answer.assign(length == 2 ? 2 : 0, 0);
    }
    // A host asking for 2 bytes of a 64-byte string descriptor gets its length and type only, and
    // learns from them how much to ask for next.
    if (answer.size() > length) {
        answer.resize(length);
    }
    return answer;
}

std::vector<uint8_t> CScriptedDevice::StringDescriptor(uint8_t index) const {
    const char* const texts[] = {"Morvik", m_identity.productString, "SN-1", "Control"};
    // Indices outside 1 to 4, including 0, get the manufacturer's text.
    const char* text = index >= 1 && index <= 4 ? texts[index - 1] : texts[0];
    const size_t characters = strlen(text);
    // The length counts this two-byte head too and has to fit one byte, so a text may have at most
    // 126 characters.
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * characters), kStringDescriptor};
    for (size_t i = 0; i < characters; ++i) {
        // Each character becomes a UTF-16 unit, low byte first with a high byte of 0, which suits
        // plain ASCII texts.
        descriptor.push_back(static_cast<uint8_t>(text[i]));
        descriptor.push_back(0);
    }
    return descriptor;
}

} // namespace VelaTest
