// The driver backend of real instruments on libusb: listing, opening and change notices.
#include "platform/LibusbBackend.h"

#include "platform/LibusbDevice.h"
#include "platform/OwnedDevice.h"
#include "platform/bus/BusConfig.h"

#include <algorithm>
#include <libusb.h>

namespace Platform {

using namespace VirtualBus;

namespace {

// The deepest hub chain USB allows.
constexpr int kMaxPortDepth = 7;

// The bridge from libusb's C callback to the backend that Context passes as user data. It runs on
// the event thread, so slow work in it holds up the transfer completions too.
int OnHotplugEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                   void* backend) {
    static_cast<CLibusbBackend*>(backend)->OnHotplug(device,
                                                     event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    // Returning 0 keeps the callback registered; a return of 1 would make libusb drop it.
    return 0;
}

// The path of a device on its port; empty when libusb cannot say where it is.
std::string PathOf(libusb_device* device) {
    std::uint8_t ports[kMaxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    // A depth of 0 means a device on no port, such as a root hub; a negative one is an error. Both
    // give the empty path, which List leaves out.
    if (depth <= 0) {
        return {};
    }
    std::string path = kLibusbPathPrefix + std::to_string(libusb_get_bus_number(device)) + "-";
    // Dots go between ports, with none before the first: bus 3 with ports 2, 1 and 4 gives
    // "usb:3-2.1.4".
    for (int i = 0; i < depth; ++i) {
        path += (i > 0 ? "." : "") + std::to_string(ports[i]);
    }
    return path;
}

// Fills descriptor as well as answering, so the caller can go on to use the product id or string
// indices of the device just tested. A descriptor that cannot be read counts as no match.
bool IsMakers(libusb_device* device, libusb_device_descriptor& descriptor) {
    return libusb_get_device_descriptor(device, &descriptor) == 0 &&
           descriptor.idVendor == kVendorId;
}

// Of several endpoints of one kind the last one noted stays. The address is kept whole, direction
// bit included, as libusb's transfer calls expect it: 0x81 is endpoint 1, IN.
void NoteEndpoint(const libusb_endpoint_descriptor& endpoint, SLibusbInterface& found) {
    const int type = endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
    const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
    if (type == LIBUSB_TRANSFER_TYPE_BULK) {
        (in ? found.bulkIn : found.bulkOut) = endpoint.bEndpointAddress;
    } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
        found.interruptIn = endpoint.bEndpointAddress;
    }
}

// The first interface of the active configuration with a bulk endpoint each way, with its
// interrupt IN endpoint when it has one.
bool FindInterface(libusb_device* device, SLibusbInterface& found) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) {
        return false;
    }
    // After a false return, found may still hold part of the last interface looked at, so callers
    // must not use it.
    bool complete = false;
    for (int i = 0; i < config->bNumInterfaces && !complete; ++i) {
        if (config->interface[i].num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor& setting = config->interface[i].altsetting[0];
        // Without this reset, a bulk IN of one interface and a bulk OUT of the next would pass
        // together for a complete interface.
        found = {};
        found.number = setting.bInterfaceNumber;
        found.stringIndex = setting.iInterface;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            NoteEndpoint(setting.endpoint[e], found);
        }
        // Address 0 belongs to the control pipe, so 0 can stand for a missing bulk endpoint.
        complete = found.bulkIn != 0 && found.bulkOut != 0;
    }
    libusb_free_config_descriptor(config);
    return complete;
}

DWORD OpenError(int result) {
    switch (result) {
    case LIBUSB_ERROR_ACCESS:
        return ERROR_VELA_USB_NOT_PERMITTED;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Claims the interface, taking it from a kernel driver bound to it; a claim held by another
// program or handle is access denied.
DWORD Claim(libusb_device_handle* handle, std::uint8_t number) {
    // The result is not checked: where libusb cannot detach drivers, the claim below decides
    // alone. Where it can, releasing the interface gives it back to the kernel driver.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimed = libusb_claim_interface(handle, number);
    if (claimed == 0) {
        return ERROR_SUCCESS;
    }
    return claimed == LIBUSB_ERROR_BUSY ? ERROR_ACCESS_DENIED : OpenError(claimed);
}

} // namespace

// A product id maps to exactly one class, so List shows a device under one class only.
GUID LibusbClassOf(std::uint16_t productId) {
    return productId == kProductLattice ? kClassLattice
           : productId == kProductLumen ? kClassLumen
                                        : kClassGeneric;
}

// The order matters: the flag is set before the wait is interrupted, so Run sees it on waking, and
// the context is freed only after the thread that uses it has ended.
CLibusbBackend::~CLibusbBackend() {
    if (thread.joinable()) {
        stopping = true;
        libusb_interrupt_event_handler(context);
        thread.join();
    }
    if (context != nullptr) {
        libusb_exit(context);
    }
}

libusb_context* CLibusbBackend::Context() {
    std::lock_guard<std::mutex> guard(lock);
    if (started) {
        return context;
    }
    // Set before the outcome is known, so a failed start is not tried again: later calls return
    // the null context.
    started = true;
    if (libusb_init(&context) != 0) {
        context = nullptr;
        return nullptr;
    }
    // Without hot-plug support nothing is registered, and listing and opening still work. The
    // flags ask for no notices about devices already plugged in; only later changes are told.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        libusb_hotplug_register_callback(
            context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, kVendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            OnHotplugEvent, this, nullptr);
    }
    // Started with the lock held, which is fine because Run does not take it; a hot-plug notice
    // that comes this early waits in OnHotplug until Context returns.
    thread = std::thread([this] { Run(); });
    return context;
}

void CLibusbBackend::Run() {
    // An interruption that comes before the wait is kept by libusb: the wait returns at once.
    while (!stopping) {
        libusb_handle_events(context);
    }
}

DWORD CLibusbBackend::List(const GUID& interfaceClass, std::vector<std::string>& paths) {
    paths.clear();
    libusb_context* usb = Context();
    libusb_device** devices = nullptr;
    // Without a context, or when libusb returns a negative count, the loop does not run, devices
    // stays null and the list comes back empty.
    const ssize_t count = usb != nullptr ? libusb_get_device_list(usb, &devices) : 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (IsMakers(devices[i], descriptor) &&
            LibusbClassOf(descriptor.idProduct) == interfaceClass) {
            const std::string path = PathOf(devices[i]);
            if (!path.empty()) {
                paths.push_back(path);
            }
        }
    }
    if (devices != nullptr) {
        libusb_free_device_list(devices, 1);
    }
    // The order is that of text, not of numbers: "usb:1-10" comes before "usb:1-2".
    std::sort(paths.begin(), paths.end());
    return ERROR_SUCCESS;
}

DWORD CLibusbBackend::Open(const std::string& path, bool write, IDeviceEvents& events,
                           std::unique_ptr<IDriverDevice>& device) {
    libusb_context* usb = Context();
    libusb_device** devices = nullptr;
    const ssize_t count = usb != nullptr ? libusb_get_device_list(usb, &devices) : 0;
    libusb_device_descriptor descriptor{};
    libusb_device* found = nullptr;
    // The loop ends at the match, so descriptor still belongs to found when the core is built from
    // it below.
    for (ssize_t i = 0; i < count && found == nullptr; ++i) {
        if (IsMakers(devices[i], descriptor) && PathOf(devices[i]) == path) {
            found = devices[i];
        }
    }
    SLibusbInterface usbInterface;
    libusb_device_handle* handle = nullptr;
    // OpenError turns even a successful open into ERROR_GEN_FAILURE; that value does not last,
    // because a non-null handle makes Claim's result replace it.
    DWORD result = found == nullptr || !FindInterface(found, usbInterface)
                       ? ERROR_FILE_NOT_FOUND
                       : OpenError(libusb_open(found, &handle));
    if (handle != nullptr) {
        result = Claim(handle, usbInterface.number);
        if (result != ERROR_SUCCESS) {
            libusb_close(handle);
        }
    }
    if (devices != nullptr) {
        // Drops the list's references to the devices. An open handle holds its own, so the chosen
        // device outlives the list.
        libusb_free_device_list(devices, 1);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    auto core =
        std::make_shared<CLibusbDeviceCore>(handle, descriptor, usbInterface, write, events);
    {
        // The backend keeps only weak references, for OnHotplug to find the cores. Entries whose
        // core is gone are cleared at each open, so the list does not grow with every reopening.
        std::lock_guard<std::mutex> guard(lock);
        opened.erase(std::remove_if(opened.begin(), opened.end(),
                                    [](const auto& entry) { return entry.expired(); }),
                     opened.end());
        opened.push_back(core);
    }
    device = std::make_unique<COwnedDevice<CLibusbDeviceCore>>(core);
    return ERROR_SUCCESS;
}

// Context comes first because without its event thread no notice would arrive, and before the
// guard because it takes the same mutex itself.
void CLibusbBackend::SetChangeListener(IDeviceChangeListener* changeListener) {
    Context();
    std::lock_guard<std::mutex> guard(lock);
    listener = changeListener;
}

// A device that left ends the connections to it, then the listener hears of the change.
void CLibusbBackend::OnHotplug(libusb_device* device, bool arrived) {
    std::vector<std::shared_ptr<CLibusbDeviceCore>> lost;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& entry : opened) {
            auto core = entry.lock();
            // Comparing addresses works because an open handle keeps its libusb device alive, so
            // the address cannot pass to another device meanwhile.
            if (!arrived && core && core->Device() == device) {
                lost.push_back(std::move(core));
            }
        }
    }
    // Called without the backend's lock, since Lost reports to the device's events, and code there
    // that called List or Open would block on it. The shared pointers in lost keep the cores alive
    // meanwhile.
    for (const auto& core : lost) {
        core->Lost();
    }
    // The listener is called under the lock, so once SetChangeListener returns, the former
    // listener is no longer in use. In turn, the listener must not call List, Open or
    // SetChangeListener from within the notice.
    std::lock_guard<std::mutex> guard(lock);
    if (listener != nullptr) {
        listener->OnDevicesChanged();
    }
}

} // namespace Platform
