// The driver backend of the virtual USB bus: listing, presence, opening and change notices.
#include "platform/VirtualBus.h"

#include "platform/OwnedDevice.h"
#include "platform/bus/BusDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

using namespace VirtualBus;

namespace {

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Only these say that nothing is there; any other failure (no descriptor left, no memory, a full
// backlog) says that presence cannot be checked now.
bool MeansAbsent(int error) {
    return error == ENOENT || error == ECONNREFUSED;
}

// Why presence could not be checked, as the system says it.
DWORD CheckFailure(int error) {
    return error == EMFILE || error == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY;
}

// The process serving a connection runs as we do.
bool IsOwnPeer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == geteuid();
}

// Connects to a device socket without waiting; -1 with error ERROR_FILE_NOT_FOUND when nothing
// of ours accepts there (another user's process is nobody's device), else with the failure that
// kept it from checking.
int Connect(const std::string& path, DWORD& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    error = ERROR_FILE_NOT_FOUND;
    if (path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int failure = errno;
        if (fd >= 0) {
            close(fd);
        }
        error = MeansAbsent(failure) ? ERROR_FILE_NOT_FOUND : CheckFailure(failure);
        return -1;
    }
    if (!IsOwnPeer(fd)) {
        close(fd);
        return -1;
    }
    error = ERROR_SUCCESS;
    return fd;
}

// A device of ours: a socket file we own. Another user's, even inside our directory, is nobody's
// device to us.
bool IsOwnSocket(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == geteuid();
}

} // namespace

CVirtualBus::CVirtualBus()
    : poller(epoll_create1(EPOLL_CLOEXEC)), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    for (int fd : {wake, watch}) {
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.fd = fd;
        epoll_ctl(poller, EPOLL_CTL_ADD, fd, &interest);
    }
    thread = std::thread([this] { Run(); });
}

CVirtualBus::~CVirtualBus() {
    const std::uint64_t one = 1;
    if (write(wake, &one, sizeof(one)) == sizeof(one)) {
        thread.join();
    } else {
        thread.detach();
    }
    connections.clear();
    close(watch);
    close(wake);
    close(poller);
}

void CVirtualBus::ReportOnce(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    if (reported.insert(text).second) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

std::string CVirtualBus::CheckedDirectory(DWORD& error) {
    const std::string directory = BusDirectoryPath();
    std::string reason;
    if (!PrepareBusDirectory(directory, reason)) {
        ReportOnce(reason);
        error = ERROR_VELA_BUS_NOT_PRIVATE;
        return {};
    }
    error = ERROR_SUCCESS;
    return directory;
}

DWORD CVirtualBus::List(const GUID& interfaceClass, std::vector<std::string>& paths) {
    paths.clear();
    DWORD error = ERROR_SUCCESS;
    const std::string directory = CheckedDirectory(error);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    Watch(directory);
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : CheckFailure(errno);
    }
    DWORD failure = ERROR_SUCCESS;
    while (const dirent* entry = readdir(listing)) {
        GUID entryClass{};
        std::string name;
        std::string path;
        if (!ParseSocketName(entry->d_name, entryClass, name) || entryClass != interfaceClass) {
            continue;
        }
        if (!SocketPath(directory, entry->d_name, path)) {
            ReportOnce("virtual USB bus: skipping " + directory + "/" + entry->d_name +
                       ": the path is longer than a socket address holds");
            continue;
        }
        // Present: a socket that accepts a connection (a killed device's socket does not).
        DWORD probed = ERROR_FILE_NOT_FOUND;
        const int probe = IsOwnSocket(path) ? Connect(path, probed) : -1;
        if (probe >= 0) {
            close(probe);
            paths.push_back(path);
        } else if (probed != ERROR_FILE_NOT_FOUND) {
            failure = probed;
        }
    }
    closedir(listing);
    std::sort(paths.begin(), paths.end());
    return failure;
}

DWORD CVirtualBus::Open(const std::string& path, bool write, IDeviceEvents& events,
                        std::unique_ptr<IDriverDevice>& device) {
    DWORD error = ERROR_SUCCESS;
    const std::string directory = CheckedDirectory(error);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Only the device sockets of the bus directory are device paths.
    const std::string prefix = directory + "/";
    GUID entryClass{};
    std::string name;
    if (path.compare(0, prefix.size(), prefix) != 0 ||
        !ParseSocketName(path.substr(prefix.size()), entryClass, name) || !IsOwnSocket(path)) {
        return ERROR_FILE_NOT_FOUND;
    }
    DWORD connected = ERROR_SUCCESS;
    const int socket = Connect(path, connected);
    if (socket < 0) {
        return connected;
    }
    auto connection = std::make_shared<CBusConnection>(socket, write, events);
    {
        std::lock_guard<std::mutex> guard(lock);
        connections[socket] = connection;
    }
    PollSocket(socket);
    const DWORD opened = connection->Open();
    if (opened != ERROR_SUCCESS) {
        connection->Close();
        return opened;
    }
    device = std::make_unique<COwnedDevice<CBusConnection>>(
        connection, std::make_shared<CServedConnection>(*this, connection));
    return ERROR_SUCCESS;
}

class CVirtualBus::CServedConnection final : public IServedDevice {
public:
    CServedConnection(CVirtualBus& owner, std::shared_ptr<CBusConnection> served)
        : bus(owner), connection(std::move(served)) {}
    int Lend() override { return bus.Lend(connection); }
    void Serve() override { bus.OnConnection(connection->Socket()); }
    void GiveBack() override { bus.GiveBack(connection); }

private:
    CVirtualBus& bus;
    // Keeps the socket's number from going to another connection while the device is lent.
    std::shared_ptr<CBusConnection> connection;
};

int CVirtualBus::Lend(const std::shared_ptr<CBusConnection>& connection) {
    std::lock_guard<std::mutex> guard(lock);
    const int socket = connection->Socket();
    const auto found = connections.find(socket);
    if (found == connections.end() || found->second != connection || !lent.insert(socket).second) {
        return -1;
    }
    epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
    return socket;
}

// A connection that ended while lent is gone from both; nothing to give back then.
void CVirtualBus::GiveBack(const std::shared_ptr<CBusConnection>& connection) {
    std::lock_guard<std::mutex> guard(lock);
    const int socket = connection->Socket();
    const auto found = connections.find(socket);
    if (lent.erase(socket) != 0 && found != connections.end() && found->second == connection) {
        PollSocket(socket);
    }
}

void CVirtualBus::PollSocket(int socket) {
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLRDHUP;
    interest.data.fd = socket;
    epoll_ctl(poller, EPOLL_CTL_ADD, socket, &interest);
}

void CVirtualBus::SetChangeListener(IDeviceChangeListener* changeListener) {
    {
        std::lock_guard<std::mutex> guard(lock);
        listener = changeListener;
    }
    DWORD error = ERROR_SUCCESS;
    const std::string directory = changeListener != nullptr ? CheckedDirectory(error) : "";
    if (!directory.empty()) {
        Watch(directory);
    }
}

// Watches the directory in use; a new one (the bus moved) replaces the old watch.
void CVirtualBus::Watch(const std::string& directory) {
    std::lock_guard<std::mutex> guard(lock);
    if (listener == nullptr || directory == watchedDirectory) {
        return;
    }
    if (watched >= 0) {
        inotify_rm_watch(watch, watched);
    }
    watched = inotify_add_watch(watch, directory.c_str(), kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    watchedDirectory = watched >= 0 ? directory : "";
}

void CVirtualBus::Changed() {
    std::lock_guard<std::mutex> guard(lock);
    if (listener != nullptr) {
        listener->OnDevicesChanged();
    }
}

// One notice per batch of directory events about device entries; hidden names (a device binding
// its socket before it renames it into place) change nothing.
void CVirtualBus::DrainWatch() {
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    ssize_t n = 0;
    while ((n = read(watch, buffer, sizeof(buffer))) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const bool hidden = event->len > 0 && event->name[0] == '.';
            if ((event->mask & IN_IGNORED) != 0) {
                std::lock_guard<std::mutex> guard(lock);
                if (event->wd == watched) {
                    watched = -1;
                    watchedDirectory.clear();
                }
            }
            changed = changed || !hidden;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (changed) {
        Changed();
    }
}

void CVirtualBus::OnConnection(int socket) {
    std::shared_ptr<CBusConnection> connection;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = connections.find(socket);
        if (found == connections.end()) {
            return;
        }
        connection = found->second;
    }
    if (connection->OnReadable()) {
        return;
    }
    {
        // With the forgetting, so that a connection given back meanwhile is not polled again.
        std::lock_guard<std::mutex> guard(lock);
        epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
        connections.erase(socket);
        lent.erase(socket);
    }
    if (connection->EndOnItsOwn()) {
        Changed();
    }
}

void CVirtualBus::Run() {
    epoll_event ready[16];
    for (;;) {
        const int n = epoll_wait(poller, ready, 16, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == wake) {
                return;
            }
            if (fd == watch) {
                DrainWatch();
            } else {
                OnConnection(fd);
            }
        }
    }
}

} // namespace Platform
