// Real instruments through libusb as a driver backend: the maker's devices on the USB buses,
// listed by interface class, opened by claiming their interface, watched through libusb's
// hot-plug callbacks. One event thread runs libusb's event handling: every transfer completion
// and every hot-plug notice arrives there. Internal to platform/.
//
// Interface class of a device: from its product id alone. The Vela Lattice (0x0021) and the Vela
// Lumen (0x0025) have their own classes; every other product of the maker's vendor id (the Vela
// Sonet 2 among them) is listed under the generic class. The generic trace class lists nothing:
// a trace program tells itself apart only by its program kind, which only an open device answers,
// and listing opens nothing (it would take the device from whoever holds it).
//
// Device path: "usb:" followed by the bus number and the port numbers from the root
// ("usb:1-1.4"): the same while the device stays on its port, through reboots and re-enumeration.
#pragma once

#include "platform/DriverBackend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

struct libusb_context;
struct libusb_device;

namespace Platform {

class CLibusbDeviceCore;

// The path prefix of this backend's devices.
constexpr char kLibusbPathPrefix[] = "usb:";

// The interface class a product id of the maker's is listed under (the rule above).
GUID LibusbClassOf(std::uint16_t productId);

class CLibusbBackend : public IDriverBackend {
public:
    CLibusbBackend() = default;
    ~CLibusbBackend() override;

    // Errors: none (a machine without USB lists nothing).
    DWORD List(const GUID& interfaceClass, std::vector<std::string>& paths) override;
    // Errors: ERROR_FILE_NOT_FOUND (no such device), ERROR_ACCESS_DENIED (its interface is
    // claimed by another program or handle), ERROR_VELA_USB_NOT_PERMITTED (the user may not open
    // the device node), ERROR_GEN_FAILURE.
    DWORD Open(const std::string& path, bool write, IDeviceEvents& events,
               std::unique_ptr<IDriverDevice>& device) override;
    void SetChangeListener(IDeviceChangeListener* listener) override;

    // Called by libusb on the event thread.
    void OnHotplug(libusb_device* device, bool arrived);

private:
    // The context and the event thread, made on first use; null when libusb cannot start.
    libusb_context* Context();
    void Run();

    std::mutex lock;
    libusb_context* context = nullptr;
    bool started = false;
    std::atomic<bool> stopping{false};
    std::thread thread;
    IDeviceChangeListener* listener = nullptr;
    std::vector<std::weak_ptr<CLibusbDeviceCore>> opened;
};

} // namespace Platform
