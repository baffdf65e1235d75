// The driver backend in use: the virtual USB bus and libusb together, so that virtual and real
// instruments are listed side by side. A path names its backend: libusb's begin with "usb:",
// the bus's are absolute socket paths.
#include "platform/LibusbBackend.h"
#include "platform/VirtualBus.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace Platform {

namespace {

class CDriverBackends : public IDriverBackend {
public:
    // Both backends are asked whatever the other answers. A directory that is not private stays
    // the listing's result, as with the bus alone: nothing of it may be listed then. A backend
    // that cannot check presence now (no descriptor left, say) lists what it listed last for the
    // class, since its devices have not gone for that; said once on standard error.
    DWORD List(const GUID& interfaceClass, std::vector<std::string>& paths) override {
        std::vector<std::string> virtualPaths;
        const DWORD listed = ListOrKeep(bus, interfaceClass, virtualPaths);
        if (listed == ERROR_VELA_BUS_NOT_PRIVATE) {
            paths.clear();
            return listed;
        }
        ListOrKeep(usb, interfaceClass, paths);
        paths.insert(paths.end(), virtualPaths.begin(), virtualPaths.end());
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
    // What one backend listed last for one class.
    struct SLastListing {
        const IDriverBackend* backend;
        GUID interfaceClass;
        std::vector<std::string> paths;
    };

    DWORD ListOrKeep(IDriverBackend& backend, const GUID& interfaceClass,
                     std::vector<std::string>& paths) {
        const DWORD listed = backend.List(interfaceClass, paths);
        std::lock_guard<std::mutex> guard(lock);
        auto last = std::find_if(lastListings.begin(), lastListings.end(), [&](const auto& entry) {
            return entry.backend == &backend && entry.interfaceClass == interfaceClass;
        });
        if (last == lastListings.end()) {
            last = lastListings.insert(lastListings.end(), {&backend, interfaceClass, {}});
        }
        if (listed == ERROR_SUCCESS) {
            last->paths = paths;
        } else if (listed != ERROR_VELA_BUS_NOT_PRIVATE) {
            paths = last->paths;
            if (!failureSaid) {
                std::fprintf(stderr,
                             "USB devices could not be listed (system error %lu); the "
                             "devices listed before are kept\n",
                             static_cast<unsigned long>(listed));
                failureSaid = true;
            }
        }
        return listed;
    }

    IDriverBackend& Of(const std::string& path) {
        const std::string prefix = kLibusbPathPrefix;
        return path.compare(0, prefix.size(), prefix) == 0 ? static_cast<IDriverBackend&>(usb)
                                                           : bus;
    }

    CVirtualBus bus;
    CLibusbBackend usb;
    std::mutex lock;
    std::vector<SLastListing> lastListings;
    bool failureSaid = false;
};

} // namespace

IDriverBackend& DriverBackend() {
    static CDriverBackends backends;
    return backends;
}

} // namespace Platform
