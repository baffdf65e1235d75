// A vela-instrument process on a private temporary bus, for tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace VelaTest {

// How long a test waits for anything the process should do: long enough for a loaded machine,
// short enough that a fault fails the test instead of hanging the run.
constexpr int kWaitMs = 20000;

// Runs vela-instrument with the arguments (words for the shell) until it ends; what it wrote on
// standard output and standard error, and its exit status (-1 when it did not exit normally).
std::string RunInstrument(const std::string& arguments, int& status);

// Makes a temporary directory holding a bus directory of mode 0700 and the process's event log,
// starts vela-instrument on that bus with the instant timing profile, its events and the given
// options, and waits until it says it has attached. The destructor kills a process still running
// and removes the directory. Thread: the test's. Errors: gtest failures; Start returns false when
// the process did not attach in time.
class CInstrumentProcess {
public:
    CInstrumentProcess();
    ~CInstrumentProcess();
    CInstrumentProcess(const CInstrumentProcess&) = delete;
    CInstrumentProcess& operator=(const CInstrumentProcess&) = delete;

    bool Start(const std::vector<std::string>& options = {}, const std::string& name = "sonet2");
    // Sends SIGTERM and returns the exit status, or -1 when it did not exit normally in time.
    int Stop();
    // Sends the signal to the process.
    void Signal(int number) const;
    // Waits for the process to exit on its own; the exit status, or -1.
    int WaitExit();

    const std::string& BusDirectory() const { return m_bus; }
    // The one socket in the bus directory whose name ends in "#name" once it attached.
    const std::string& SocketPath() const { return m_socket; }
    bool SocketExists() const;
    // The event lines written so far.
    std::string Events() const;
    // What "vela-instrument --list" prints for the bus.
    std::string List() const;
    // How many event lines hold the text.
    int CountEvents(const std::string& text) const;
    // Waits until at least count event lines hold the text; false at the time-out.
    bool WaitForEvents(const std::string& text, int count = 1) const;

private:
    std::string FindSocket(const std::string& name) const;

    std::string m_root;
    std::string m_bus;
    std::string m_socket;
    pid_t m_pid = -1;
};

} // namespace VelaTest
