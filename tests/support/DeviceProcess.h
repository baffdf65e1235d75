// Device processes on a private virtual bus: a temporary bus directory that the tool's platform
// layer uses for the test's lifetime, and vela-instrument processes attached to it.
#pragma once

#include "tests/support/TempBus.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace VelaTest {

// Instrument options: it stays away after each reboot until Free() lets it come back.
inline const std::vector<std::string> kAwayUntilFreed{"--reboot-ms", "600000"};
// Instrument options: it keeps back its answer to the end of the transfer until Free().
inline const std::vector<std::string> kTransferEndHeldUntilFreed{"--delay", "it.ReqXfrEnd",
                                                                 "--delay-ms", "600000"};

// One vela-instrument process attached under a name. The constructor returns once the device's
// socket is in the bus directory (it throws std::runtime_error when the process ends first or
// the socket has not appeared within 20 s); the destructor unplugs it.
class CDeviceProcess {
public:
    // The instrument runs with the instant timing profile unless the options name another (they
    // go to vela-instrument after the bus, the name and the profile, and a later --profile wins).
    CDeviceProcess(const CTempBus& bus, const std::string& name,
                   const std::vector<std::string>& options = {});
    ~CDeviceProcess();
    CDeviceProcess(const CDeviceProcess&) = delete;
    CDeviceProcess& operator=(const CDeviceProcess&) = delete;

    // The device path the host lists: the socket's absolute path.
    const std::string& DevicePath() const { return m_devicePath; }
    // Detaches cleanly (SIGTERM) and waits until the process has ended.
    void Unplug();
    // Ends the process at once (SIGKILL): its socket stays behind, no longer accepting.
    void Kill();
    // Whatever holds the instrument up lets go (SIGUSR1): the application that holds a busy
    // instrument (--busy-ms), the replies it keeps back (--delay) and a reboot (--reboot-ms).
    void Free();
    // What the process wrote on standard error so far.
    std::string ErrorOutput() const;

private:
    void Stop(int signal);
    std::string AwaitSocket(const std::string& busPath, const std::string& name);

    pid_t m_pid = -1;
    std::string m_errorFile;
    std::string m_devicePath;
};

} // namespace VelaTest
