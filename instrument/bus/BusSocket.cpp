/*
 * Turns a path into a Unix-domain address and tries a connection to it to learn whether something
 * is listening there.
 */
#include "instrument/bus/BusSocket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace Instrument {

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte is held back, so the zeroed struct still ends the path with a null.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

bool SocketAnswers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = SocketAddress(path);
    const bool answers =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return answers;
}

} // namespace Instrument
