#include "tests/libusb/EmulatedInstrument.h"

#include "platform/bus/BusConfig.h"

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
std::uint8_t IdentityValue(const Instrument::CDeviceIdentity& identity, DWORD code,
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

} // namespace

CEmulatedInstrument::CEmulatedInstrument()
    : testbed(umockdev_testbed_new()), handler(umockdev_ioctl_base_new()),
      identity(Instrument::EProduct::VelaSonet2, {}), function(InstantInstrument(), log) {
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctlSignal), this);
    umockdev_testbed_attach_ioctl(testbed, kNode, handler, nullptr);
    function.Start();
}

CEmulatedInstrument::~CEmulatedInstrument() {
    if (plugged) {
        Unplug();
    }
    g_object_unref(handler);
    g_object_unref(testbed);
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
        record = std::string("P: /devices/usb1/1-1\nN: bus/usb/001/002\n") +
                 "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + kNode +
                 "\nE: BUSNUM=001\nE: DEVNUM=002\n" +
                 "A: busnum=1\\n\nA: devnum=2\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n" +
                 "H: descriptors=" + Descriptors(identity, function.Running()) + "\n";
    }
    umockdev_testbed_add_from_string(testbed, record.c_str(), nullptr);
}

void CEmulatedInstrument::Unplug() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        plugged = false;
        claimant = nullptr;
    }
    // The "remove" event reads the device's properties: it goes before the device.
    umockdev_testbed_uevent(testbed, kSysPath, "remove");
    umockdev_testbed_remove_device(testbed, kSysPath);
}

void CEmulatedInstrument::DenyAccess() {
    // The node refuses everyone but its owner; the directories above it, and the test bed's
    // socket that serves the node's requests, let anyone look for it.
    gchar* rootDir = umockdev_testbed_get_root_dir(testbed);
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

bool CEmulatedInstrument::RebootDue() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return rebootDue;
}

void CEmulatedInstrument::Reboot() {
    Unplug();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        rebootDue = false;
        function.DropPending();
        function.Restart();
    }
    Plug();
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
    } else {
        (request.endpoint == kBulkIn ? pendingBulk : pendingInterrupt).push_back(urb);
    }
    return 0;
}

// The set-up packet leads the buffer; the data stage follows it.
void CEmulatedInstrument::Control(SUrb& urb) {
    const std::uint8_t* setup = urb.buffer->data;
    const std::uint32_t length = static_cast<std::uint32_t>(setup[6] | setup[7] << 8);
    const Instrument::SControlAnswer answer = identity.Answer(
        VirtualBus::kIoctlControlTransfer, setup, kSetupSize, length, function.Running());
    if (answer.status != ERROR_SUCCESS) {
        Finish(urb, -EPIPE, 0);
        return;
    }
    std::memcpy(urb.buffer->data + kSetupSize, answer.output.data(), answer.size);
    Finish(urb, 0, static_cast<int>(answer.size));
}

void CEmulatedInstrument::BulkOut(SUrb& urb) {
    const int size = UrbOf(urb.urb).buffer_length;
    std::vector<std::uint8_t> frame(urb.buffer->data, urb.buffer->data + size);
    const Instrument::EFrameOutcome outcome = function.Take(frame, Instrument::Clock::now());
    rebootDue = rebootDue || outcome == Instrument::EFrameOutcome::Reboot;
    Finish(urb, 0, size);
}

// Completes the pending IN transfers the device has data for; all of them once it is unplugged.
void CEmulatedInstrument::ServePending() {
    const Instrument::TimePoint now = Instrument::Clock::now();
    while (!pendingBulk.empty() && (!plugged || function.Ready(now) != nullptr)) {
        SUrb urb = pendingBulk.front();
        pendingBulk.pop_front();
        if (!plugged) {
            Finish(urb, -ESHUTDOWN, 0);
            continue;
        }
        const std::vector<std::uint8_t>& bytes = function.Ready(now)->bytes;
        const int capacity = UrbOf(urb.urb).buffer_length;
        const int size = std::min(capacity, static_cast<int>(bytes.size()));
        std::memcpy(urb.buffer->data, bytes.data(), size);
        Finish(urb, size < static_cast<int>(bytes.size()) ? -EOVERFLOW : 0, size);
        function.PopReady();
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

void CEmulatedInstrument::Release(SUrb& urb) {
    g_clear_object(&urb.buffer);
    g_object_unref(urb.urb);
}

} // namespace LibusbTest
