// The virtual USB bus as a driver backend: devices are sockets in the private bus directory, one
// bus thread reads every connection (but those lent to a waiting thread) and watches the
// directory. Internal to platform/.
#pragma once

#include "platform/BusConnection.h"
#include "platform/DriverBackend.h"

#include <map>
#include <set>
#include <thread>

namespace Platform {

class CVirtualBus : public IDriverBackend {
public:
    CVirtualBus();
    ~CVirtualBus() override;

    DWORD List(const GUID& interfaceClass, std::vector<std::string>& paths) override;
    DWORD Open(const std::string& path, bool write, IDeviceEvents& events,
               std::unique_ptr<IDriverDevice>& device) override;
    void SetChangeListener(IDeviceChangeListener* listener) override;

private:
    // The bus directory, checked; empty (and said once on standard error) when it is not private.
    std::string CheckedDirectory(DWORD& error);
    void ReportOnce(const std::string& text);
    void Watch(const std::string& directory);
    void Run();
    void DrainWatch();
    void OnConnection(int socket);
    void Changed();
    // A connection lent to a waiting thread (IServedDevice): taken out of the bus thread's poll
    // and put back.
    class CServedConnection;
    int Lend(const std::shared_ptr<CBusConnection>& connection);
    void GiveBack(const std::shared_ptr<CBusConnection>& connection);
    void PollSocket(int socket);

    int poller;
    int wake;
    int watch;
    int watched = -1;
    std::string watchedDirectory;
    std::mutex lock;
    IDeviceChangeListener* listener = nullptr;
    std::map<int, std::shared_ptr<CBusConnection>> connections;
    std::set<int> lent; // sockets of connections a waiting thread serves now
    std::set<std::string> reported;
    std::thread thread;
};

} // namespace Platform
