// The driver backend in use: the virtual USB bus and libusb together, so that virtual and real
// instruments are listed side by side. A path names its backend: libusb's begin with "usb:",
// the bus's are absolute socket paths.
#include "platform/LibusbBackend.h"
#include "platform/VirtualBus.h"

#include <algorithm>

namespace Platform {

namespace {

class CDriverBackends : public IDriverBackend {
public:
    // The bus's failure (a directory that is not private) stays the listing's result, as with
    // the bus alone.
    DWORD List(const GUID& interfaceClass, std::vector<std::string>& paths) override {
        const DWORD listed = bus.List(interfaceClass, paths);
        if (listed != ERROR_SUCCESS) {
            return listed;
        }
        std::vector<std::string> real;
        usb.List(interfaceClass, real);
        paths.insert(paths.end(), real.begin(), real.end());
        std::sort(paths.begin(), paths.end());
        return ERROR_SUCCESS;
    }
    DWORD Open(const std::string& path, bool write, IDeviceEvents& events,
               std::unique_ptr<IDriverDevice>& device) override {
        return Of(path).Open(path, write, events, device);
    }
    void SetChangeListener(IDeviceChangeListener* listener) override {
        bus.SetChangeListener(listener);
        usb.SetChangeListener(listener);
    }

private:
    IDriverBackend& Of(const std::string& path) {
        const std::string prefix = kLibusbPathPrefix;
        return path.compare(0, prefix.size(), prefix) == 0 ? static_cast<IDriverBackend&>(usb)
                                                           : bus;
    }

    CVirtualBus bus;
    CLibusbBackend usb;
};

} // namespace

IDriverBackend& DriverBackend() {
    static CDriverBackends backends;
    return backends;
}

} // namespace Platform
