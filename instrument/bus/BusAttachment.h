// The instrument's socket on the bus: attaching (plugging in) and detaching (unplugging).
#pragma once

#include <string>

namespace Instrument {

// One listening Unix-domain socket under the device's final name in the bus directory. Attach
// binds it under a hidden temporary name and renames it, so that hosts see it appear whole; a
// stale socket of the same name (its device was killed) is removed first, and the attach then
// waits the time a host needs to see the old device gone. Thread: the thread that serves the
// bus. Errors: Attach returns false with a text for the person who started the instrument.
class CBusAttachment {
public:
    // path: the socket's absolute path in the bus directory; the caller has checked both.
    explicit CBusAttachment(std::string path);
    ~CBusAttachment();
    CBusAttachment(const CBusAttachment&) = delete;
    CBusAttachment& operator=(const CBusAttachment&) = delete;

    bool Attach(std::string& error);
    // Unlinks the socket, then closes it; nothing while detached.
    void Detach();
    bool Attached() const { return m_fd >= 0; }
    // The listening socket, or -1 while detached.
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }

private:
    bool RemoveStale(std::string& error);
    bool Listen(const std::string& path, std::string& error);

    std::string m_path;
    int m_fd = -1;
};

} // namespace Instrument
