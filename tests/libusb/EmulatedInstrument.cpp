#include "tests/libusb/EmulatedInstrument.h"

#include "platform/bus/BusConfig.h"
#include "port/MsgBase.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>

namespace LibusbTest {

namespace {

constexpr char kSysPath[] = "/sys/devices/usb1/1-1";
constexpr char kNode[] = "/dev/bus/usb/001/002";
constexpr std::uint32_t kSetupSize = 8;

// The process's one test bed, with the handler of the device node's requests. Kept for the
// process: libusb, started once, keeps watching the test bed it started in.
struct STestbed {
    STestbed() { umockdev_testbed_attach_ioctl(testbed, kNode, handler, nullptr); }
    ~STestbed() {
        g_object_unref(handler);
        g_object_unref(testbed);
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
};

STestbed& Testbed() {
    static STestbed shared;
    return shared;
}

Instrument::SFunctionConfig InstantInstrument() {
    Instrument::SFunctionConfig config{};
    config.timing = *Instrument::FindTimingProfile("instant");
    return config;
}

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// One identification I/O control of the model, as a value.
std::uint8_t IdentityValue(const Instrument::CDeviceIdentity& identity, std::uint32_t code,
                           const Instrument::SRunningProgram& running) {
    return identity.Answer(code, nullptr, 0, 1, running).output[0];
}

// The device descriptor the model gives, then one configuration with one vendor interface: a
// bulk endpoint each way and an interrupt IN endpoint.
std::string Descriptors(const Instrument::CDeviceIdentity& identity,
                        const Instrument::SRunningProgram& running) {
    const std::uint8_t getDevice[kSetupSize] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    const Instrument::SControlAnswer device =
        identity.Answer(VirtualBus::kIoctlControlTransfer, getDevice, kSetupSize, 18, running);
    const std::uint8_t config[] = {
        9,
        2,
        39,
        0,
        1,
        1,
        0,
        0x80,
        50,
        9,
        4,
        IdentityValue(identity, VirtualBus::kIoctlGetInterfaceNumber, running),
        0,
        3,
        0xFF,
        0,
        0,
        IdentityValue(identity, VirtualBus::kIoctlGetInterfaceStringIndex, running),
        7,
        5,
        kBulkIn,
        2,
        0x00,
        0x02,
        0,
        7,
        5,
        kBulkOut,
        2,
        0x00,
        0x02,
        0,
        7,
        5,
        kInterruptIn,
        3,
        16,
        0,
        1};
    return Hex(device.output.data(), device.size) + Hex(config, sizeof(config));
}

gboolean OnIoctlSignal(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer instrument) {
    return static_cast<CEmulatedInstrument*>(instrument)->OnIoctl(client) ? TRUE : FALSE;
}

usbdevfs_urb& UrbOf(UMockdevIoctlData* urb) {
    return *reinterpret_cast<usbdevfs_urb*>(urb->data);
}

bool Continues(UMockdevIoctlData* urb) {
    return (UrbOf(urb).flags & USBDEVFS_URB_BULK_CONTINUATION) != 0;
}

// Whether the bytes gathered make the whole frame their length field announces; an announced
// length no frame has is taken at once, for the model to ignore.
bool WholeFrame(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kLengthBytes = Tarn::Port::kFrameLengthBits / 8;
    if (bytes.size() < kLengthBytes) {
        return false;
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i) {
        length = length << 8 | bytes[i];
    }
    return length < Tarn::Port::kMinFrameSize || length > Tarn::Port::kMaxFrameSize ||
           bytes.size() >= length;
}

} // namespace

CEmulatedInstrument::CEmulatedInstrument()
    : identity(Instrument::EProduct::VelaSonet2, {}, "VS2-emulated"),
      function(InstantInstrument(), log) {
    signal = g_signal_connect(Testbed().handler, "handle-ioctl", G_CALLBACK(OnIoctlSignal), this);
    function.Start();
    rebooter = std::thread([this] { Reboots(); });
}

CEmulatedInstrument::~CEmulatedInstrument() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        closing = true;
    }
    rebootAsked.notify_all();
    rebooter.join();
    if (plugged) {
        Unplug();
    }
    g_signal_handler_disconnect(Testbed().handler, signal);
    for (std::list<SUrb>* urbs : {&pendingBulk, &pendingInterrupt, &done}) {
        for (SUrb& urb : *urbs) {
            Release(urb);
        }
    }
}

void CEmulatedInstrument::Plug() {
    std::string record;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        plugged = true;
        ++changes;
        record = std::string("P: /devices/usb1/1-1\nN: bus/usb/001/002\n") +
                 "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + kNode +
                 "\nE: BUSNUM=001\nE: DEVNUM=002\n" +
                 "A: busnum=1\\n\nA: devnum=2\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n" +
                 "H: descriptors=" + Descriptors(identity, function.Running()) + "\n";
    }
    umockdev_testbed_add_from_string(Testbed().testbed, record.c_str(), nullptr);
}

void CEmulatedInstrument::Unplug() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        plugged = false;
        ++changes;
        claimant = nullptr;
        gathered.clear();
        frameSent = 0;
    }
    // The "remove" event reads the device's properties: it goes before the device.
    umockdev_testbed_uevent(Testbed().testbed, kSysPath, "remove");
    umockdev_testbed_remove_device(Testbed().testbed, kSysPath);
}

void CEmulatedInstrument::DenyAccess() {
    // The node refuses everyone but its owner; the directories above it, and the test bed's
    // socket that serves the node's requests, let anyone look for it.
    gchar* rootDir = umockdev_testbed_get_root_dir(Testbed().testbed);
    const std::string root = rootDir;
    g_free(rootDir);
    for (const char* tree : {"", "/ioctl"}) {
        std::string path = root + tree;
        chmod(path.c_str(), 0711);
        for (const char* part : {"/dev", "/bus", "/usb", "/001"}) {
            path += part;
            chmod(path.c_str(), 0711);
        }
        chmod((path + "/002").c_str(), *tree == '\0' ? 0 : 0777);
    }
}

bool CEmulatedInstrument::Plugged() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return plugged;
}

Instrument::SRunningProgram CEmulatedInstrument::Running() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return function.Running();
}

int CEmulatedInstrument::Changes() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return changes;
}

// The instrument leaves the bus, stays away for its reboot time (longer than a host's rescan
// delay, so that the host sees it gone) and comes back running the program it restarted into.
void CEmulatedInstrument::Reboots() {
    std::unique_lock<std::recursive_mutex> guard(lock);
    while (true) {
        rebootAsked.wait(guard, [this] { return rebootDue || closing; });
        if (closing) {
            return;
        }
        guard.unlock();
        Unplug();
        guard.lock();
        function.Restart();
        rebootAsked.wait_for(guard, function.Timing().rebootTime, [this] { return closing; });
        rebootDue = false;
        function.Start();
        guard.unlock();
        Plug();
        guard.lock();
    }
}

bool CEmulatedInstrument::OnIoctl(UMockdevIoctlClient* client) {
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    int error = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        switch (umockdev_ioctl_client_get_request(client)) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps =
                umockdev_ioctl_data_resolve(argument, 0, sizeof(std::uint32_t), nullptr);
            const std::uint32_t value = USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof(value));
            g_object_unref(caps);
            break;
        }
        case USBDEVFS_CLAIMINTERFACE:
            error = Claim(client);
            break;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            error = ENODATA; // no kernel driver is bound to the interface, none to detach
            break;
        case USBDEVFS_RELEASEINTERFACE:
            claimant = claimant == client ? nullptr : claimant;
            break;
        case USBDEVFS_SUBMITURB:
            error = Submit(client, argument);
            break;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            error = Reap(client, argument);
            break;
        case USBDEVFS_DISCARDURB:
            error = Discard(client, argument);
            break;
        default:
            return false;
        }
    }
    umockdev_ioctl_client_complete(client, error != 0 ? -1 : 0, error);
    return true;
}

// One client holds the interface at a time, as usbfs has it.
int CEmulatedInstrument::Claim(UMockdevIoctlClient* client) {
    if (!plugged) {
        return ENODEV;
    }
    if (claimant != nullptr && claimant != client &&
        umockdev_ioctl_client_get_connected(claimant)) {
        return EBUSY;
    }
    claimant = client;
    return 0;
}

int CEmulatedInstrument::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    if (!plugged) {
        return ENODEV;
    }
    SUrb urb{client, umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr),
             nullptr};
    urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                             UrbOf(urb.urb).buffer_length, nullptr);
    const usbdevfs_urb& request = UrbOf(urb.urb);
    if (request.type == USBDEVFS_URB_TYPE_CONTROL) {
        Control(urb);
    } else if (request.endpoint == kBulkOut) {
        BulkOut(urb);
    } else if (request.endpoint == kInterruptIn) {
        pendingInterrupt.push_back(urb);
    } else if (!ContinuesEndedTransfer(urb)) {
        pendingBulk.push_back(urb);
    } else {
        Release(urb);
        return EREMOTEIO;
    }
    return 0;
}

// A bulk IN transfer that ended short takes no more URBs: usbfs refuses the ones that continue
// it, until a URB starts a new transfer.
bool CEmulatedInstrument::ContinuesEndedTransfer(const SUrb& urb) {
    if (!Continues(urb.urb)) {
        endedTransfers.erase(urb.client);
        return false;
    }
    return endedTransfers.count(urb.client) != 0;
}

// The set-up packet leads the buffer; the data stage follows it.
void CEmulatedInstrument::Control(SUrb& urb) {
    const std::uint8_t* setup = urb.buffer->data;
    const std::uint32_t length = static_cast<std::uint32_t>(setup[6] | setup[7] << 8);
    const Instrument::SControlAnswer answer = identity.Answer(
        VirtualBus::kIoctlControlTransfer, setup, kSetupSize, length, function.Running());
    if (answer.status != VirtualBus::kStatusSuccess) {
        Finish(urb, -EPIPE, 0);
        return;
    }
    std::memcpy(urb.buffer->data + kSetupSize, answer.output.data(), answer.size);
    Finish(urb, 0, static_cast<int>(answer.size));
}

// libusb sends a large transfer as several URBs, each after the first continuing it: the frame is
// taken once all its bytes are in. A transfer that does not continue the last starts afresh.
// A reboot is the instrument's own business, after the host has its write answered.
void CEmulatedInstrument::BulkOut(SUrb& urb) {
    const int size = UrbOf(urb.urb).buffer_length;
    if (!Continues(urb.urb)) {
        gathered.clear();
    }
    gathered.insert(gathered.end(), urb.buffer->data, urb.buffer->data + size);
    Finish(urb, 0, size);
    if (!WholeFrame(gathered)) {
        return;
    }
    const Instrument::EFrameOutcome outcome = function.Take(gathered, Instrument::Clock::now());
    gathered.clear();
    if (outcome == Instrument::EFrameOutcome::Reboot) {
        rebootDue = true;
        rebootAsked.notify_all();
    }
}

// Completes the pending IN transfers the device has data for; all of them once it is unplugged.
void CEmulatedInstrument::ServePending() {
    ServeBulkIn();
    while (!pendingInterrupt.empty() && plugged && !interruptFailures.empty()) {
        SUrb urb = pendingInterrupt.front();
        pendingInterrupt.pop_front();
        Finish(urb, interruptFailures.front(), 0);
        interruptFailures.pop_front();
    }
    while (!pendingInterrupt.empty() && (!plugged || !function.Interrupts().Empty())) {
        SUrb urb = pendingInterrupt.front();
        pendingInterrupt.pop_front();
        const Instrument::SInterruptPacket packet =
            plugged ? function.Interrupts().Pop() : Instrument::SInterruptPacket{};
        std::memcpy(urb.buffer->data, packet.bytes.data(), packet.size);
        Finish(urb, plugged ? 0 : -ESHUTDOWN, static_cast<int>(packet.size));
    }
}

void CEmulatedInstrument::FailInterrupts(const std::vector<int>& statuses) {
    const std::lock_guard<std::recursive_mutex> guard(lock);
    interruptFailures.assign(statuses.begin(), statuses.end());
}

void CEmulatedInstrument::ServeBulkIn() {
    const Instrument::TimePoint now = Instrument::Clock::now();
    while (!pendingBulk.empty() && (!plugged || function.Ready(now) != nullptr)) {
        SUrb urb = pendingBulk.front();
        pendingBulk.pop_front();
        if (!plugged) {
            Finish(urb, -ESHUTDOWN, 0);
        } else if (SendFrom(function.Ready(now)->bytes, urb)) {
            function.PopReady();
        }
    }
}

// A frame fills the URBs of the host's transfer in turn, as usbfs fills them. The URB it ends in
// comes back short (a zero-length packet follows when it filled a URB before the transfer's last),
// which ends the transfer; a frame longer than the transfer overflows its last URB, and the rest
// is lost. Returns whether the frame is done with.
bool CEmulatedInstrument::SendFrom(const std::vector<std::uint8_t>& frame, SUrb& urb) {
    const usbdevfs_urb& request = UrbOf(urb.urb);
    const std::size_t capacity = static_cast<std::size_t>(request.buffer_length);
    const std::size_t size = std::min(capacity, frame.size() - frameSent);
    if (size > 0) {
        std::memcpy(urb.buffer->data, frame.data() + frameSent, size);
    }
    frameSent += size;
    const bool last = LastOfTransfer(urb);
    const bool lost = last && frameSent < frame.size();
    if (size < capacity && last) {
        Finish(urb, 0, static_cast<int>(size));
    } else if (size < capacity) {
        Finish(urb, -EREMOTEIO, static_cast<int>(size));
        EndTransfer(urb);
    } else {
        Finish(urb, lost ? -EOVERFLOW : 0, static_cast<int>(size));
    }
    if (frameSent < frame.size() && !lost) {
        return false;
    }
    frameSent = 0;
    if (size == capacity && !last && !pendingBulk.empty() && Continues(pendingBulk.front().urb)) {
        SUrb zeroLength = pendingBulk.front();
        pendingBulk.pop_front();
        SendFrom({}, zeroLength);
    }
    return true;
}

// A transfer ended by a short URB before its last: usbfs cancels the URBs that continue it.
void CEmulatedInstrument::EndTransfer(const SUrb& last) {
    endedTransfers.insert(last.client);
    while (!pendingBulk.empty() && pendingBulk.front().client == last.client &&
           Continues(pendingBulk.front().urb)) {
        SUrb urb = pendingBulk.front();
        pendingBulk.pop_front();
        Finish(urb, -ECONNRESET, 0);
    }
}

void CEmulatedInstrument::Finish(SUrb& urb, int status, int length) {
    UrbOf(urb.urb).status = status;
    UrbOf(urb.urb).actual_length = length;
    done.push_back(urb);
}

int CEmulatedInstrument::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    ServePending();
    const auto found = std::find_if(done.begin(), done.end(),
                                    [client](const SUrb& urb) { return urb.client == client; });
    if (found == done.end()) {
        return plugged ? EAGAIN : ENODEV;
    }
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, found->urb);
    g_object_unref(pointer);
    Release(*found);
    done.erase(found);
    return 0;
}

int CEmulatedInstrument::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    const gulong address = *reinterpret_cast<gulong*>(argument->data);
    for (std::list<SUrb>* pending : {&pendingBulk, &pendingInterrupt}) {
        const auto found = std::find_if(pending->begin(), pending->end(), [&](const SUrb& urb) {
            return urb.client == client && urb.urb->client_addr == address;
        });
        if (found != pending->end()) {
            Finish(*found, -ENOENT, 0);
            pending->erase(found);
            return 0;
        }
    }
    return EINVAL;
}

// libusb lets every URB of an IN transfer but its last end the transfer when short.
bool CEmulatedInstrument::LastOfTransfer(const SUrb& urb) {
    return (UrbOf(urb.urb).flags & USBDEVFS_URB_SHORT_NOT_OK) == 0;
}

void CEmulatedInstrument::Release(SUrb& urb) {
    g_clear_object(&urb.buffer);
    g_object_unref(urb.urb);
}

} // namespace LibusbTest
