/*
 * Turns a path into a listening socket and back. Attach clears the final name with RemoveStale,
 * has Listen bind a temporary name, and renames that last. Listen stores the descriptor in m_fd
 * and resets it to -1 on failure, and Detach acts only while it holds one.
 */
#include "instrument/bus/BusAttachment.h"

#include "instrument/bus/BusSocket.h"
#include "instrument/bus/TimingProfile.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Instrument {

namespace {

constexpr int kBacklog = 8;

// Reads errno, so it has to run before cleanup calls such as unlink or close, which may overwrite
// it.
std::string SystemText(const std::string& what) {
    return what + ": " + strerror(errno);
}

} // namespace

CBusAttachment::CBusAttachment(std::string path) : m_path(std::move(path)) {}

CBusAttachment::~CBusAttachment() {
    Detach();
}

bool CBusAttachment::Attach(std::string& error) {
    if (!RemoveStale(error)) {
        return false;
    }
    // Hidden from hosts until renamed; the process id keeps two starting instruments apart.
    const std::string hidden =
        m_path.substr(0, m_path.rfind('/') + 1) + "." + std::to_string(getpid()) + ".attaching";
    // For /bus/a and process 42 the hidden name is /bus/.42.attaching. A file left there by an
    // earlier process with the same id would make bind fail.
    unlink(hidden.c_str());
    if (!Listen(hidden, error)) {
        return false;
    }
    if (rename(hidden.c_str(), m_path.c_str()) != 0) {
        error = SystemText("cannot attach as " + m_path);
        unlink(hidden.c_str());
        close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool CBusAttachment::RemoveStale(std::string& error) {
    struct stat status {};
    if (lstat(m_path.c_str(), &status) != 0) {
        return true;
    }
    // The later rename would silently replace an ordinary file, so it is refused here. lstat does
    // not follow links, so a symbolic link is refused too.
    if (!S_ISSOCK(status.st_mode)) {
        error = m_path + " exists and is not a device's socket";
        return false;
    }
    if (SocketAnswers(m_path)) {
        error = "another device is attached as " + m_path;
        return false;
    }
    if (unlink(m_path.c_str()) != 0) {
        error = SystemText("cannot remove the stale socket " + m_path);
        return false;
    }
    // Reached only after a removal: a free name attaches without this wait.
    std::this_thread::sleep_for(kMinRebootTime);
    return true;
}

bool CBusAttachment::Listen(const std::string& path, std::string& error) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = SocketAddress(path);
    const bool bound =
        m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (bound && listen(m_fd, kBacklog) == 0) {
        return true;
    }
    error = SystemText("cannot listen on " + path);
    // Only a successful bind has created the file, so a failed one leaves whatever is at the path
    // alone.
    if (bound) {
        unlink(path.c_str());
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = -1;
    return false;
}

void CBusAttachment::Detach() {
    // Lets the destructor run after an explicit Detach without unlinking a socket that another
    // process has since put at the path.
    if (m_fd < 0) {
        return;
    }
    unlink(m_path.c_str());
    close(m_fd);
    m_fd = -1;
}

} // namespace Instrument
