// vela-os-update-cli run as a user runs it: a process of its own, its output kept in files, its
// state directory private to the test.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace VelaTest {

// A private state directory (XDG_STATE_HOME) for the program's history; removed at the end.
class CStateHome {
public:
    CStateHome();
    ~CStateHome();
    CStateHome(const CStateHome&) = delete;
    CStateHome& operator=(const CStateHome&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// One run of the program with the arguments, DISPLAY unset, the environment's VELA_USB_BUS and
// XDG_STATE_HOME = state. Standard output goes to a file, or to a pseudo-terminal when asked.
class CCliProcess {
public:
    CCliProcess(const std::vector<std::string>& arguments, const CStateHome& state,
                bool terminal = false);
    ~CCliProcess();
    CCliProcess(const CCliProcess&) = delete;
    CCliProcess& operator=(const CCliProcess&) = delete;

    void Signal(int signal) const;
    // The exit status once the program ended (-1 when it did not within the time-out, or ended
    // by a signal; it is then killed).
    int Wait(std::chrono::seconds timeout = std::chrono::seconds(120));
    // Whether the program has ended; never blocks.
    bool HasEnded();
    // What it wrote so far.
    std::string Output();
    std::string ErrorOutput() const;

private:
    void ReadTerminal();

    pid_t m_pid = -1;
    int m_status = -1;
    int m_terminal = -1;
    std::string m_terminalOutput;
    std::string m_outFile;
    std::string m_errFile;
};

// Runs the program to its end: {status, output, error output}.
struct SCliRun {
    int status;
    std::string out;
    std::string err;
};
SCliRun RunCli(const std::vector<std::string>& arguments, const CStateHome& state);

} // namespace VelaTest
