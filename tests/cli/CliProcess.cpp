/*
 * Starts the command-line program as a child process and gathers its exit status and output for
 * the tests. The constructor forks, on a pseudo-terminal if asked, and the child redirects its
 * streams before Exec replaces it with the program. Once the child is reaped, m_pid is -1, which
 * keeps Signal and the destructor from touching a process id that may since belong to another
 * process. Terminal output collects in m_terminalOutput, while file output is read afresh on each
 * call. The files lie in the state directory, so that must outlive any reading of them.
 */
#include "tests/cli/CliProcess.h"

#include "tests/support/TempBus.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace VelaTest {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// In the child: the environment of a remote shell without a display, then the program.
[[noreturn]] void Exec(const std::vector<std::string>& arguments, const std::string& state) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    std::vector<char*> argv;
    std::string program = VELA_CLI_PROGRAM;
    argv.push_back(program.data());
    // execv takes pointers to writable characters. All the copies exist before the first pointer
    // is taken, since growing the vector could move the strings and leave pointers dangling.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed. 127 is the status shells give for a command not found, and
    // _exit skips the exit handlers and buffered output inherited from the test process.
    _exit(127);
}

} // namespace

CStateHome::CStateHome() : m_path(MakeTempDirectory("vela-cli-state-")) {}

CStateHome::~CStateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

CCliProcess::CCliProcess(const std::vector<std::string>& arguments, const CStateHome& state,
                         bool terminal)
    : m_outFile(state.Path() + "/.out-" + std::to_string(reinterpret_cast<uintptr_t>(this))),
      m_errFile(state.Path() + "/.err-" + std::to_string(reinterpret_cast<uintptr_t>(this))) {
    if (terminal) {
        winsize size{};
        size.ws_col = 120;
        size.ws_row = 40;
        m_pid = forkpty(&m_terminal, nullptr, nullptr, &size);
    } else {
        m_pid = fork();
    }
    if (m_pid < 0) {
        throw std::runtime_error("cannot start the program");
    }
    if (m_pid == 0) {
        if (!terminal) {
            const int out = open(m_outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
        }
        // Standard error goes to its file even with a terminal, so ErrorOutput works in both
        // modes.
        const int err = open(m_errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        Exec(arguments, state.Path());
    }
    if (m_terminal >= 0) {
        // Without this, ReadTerminal would block as soon as the program had nothing more to show.
        fcntl(m_terminal, F_SETFL, fcntl(m_terminal, F_GETFL) | O_NONBLOCK);
    }
}

CCliProcess::~CCliProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_terminal >= 0) {
        close(m_terminal);
    }
}

void CCliProcess::Signal(int signal) const {
    if (m_pid > 0) {
        kill(m_pid, signal);
    }
}

bool CCliProcess::HasEnded() {
    // Emptied at every poll, because a program writing to a full pseudo-terminal would block and
    // never end.
    ReadTerminal();
    if (m_pid <= 0) {
        return true;
    }
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) {
        return false;
    }
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Picks up what the program wrote between the first read and its end.
    ReadTerminal();
    return true;
}

int CCliProcess::Wait(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!HasEnded()) {
        if (std::chrono::steady_clock::now() > end) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            // m_status keeps its initial -1, so a later Wait returns -1 as well.
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_status;
}

void CCliProcess::ReadTerminal() {
    if (m_terminal < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(m_terminal, buffer, sizeof(buffer));
        // Zero or less means that nothing is waiting now or that the program's side is closed;
        // both end this round.
        if (got <= 0) {
            return;
        }
        m_terminalOutput.append(buffer, static_cast<size_t>(got));
    }
}

std::string CCliProcess::Output() {
    if (m_terminal >= 0) {
        ReadTerminal();
        return m_terminalOutput;
    }
    return ReadFile(m_outFile);
}

std::string CCliProcess::ErrorOutput() const {
    return ReadFile(m_errFile);
}

SCliRun RunCli(const std::vector<std::string>& arguments, const CStateHome& state) {
    CCliProcess process(arguments, state);
    const int status = process.Wait();
    return {status, process.Output(), process.ErrorOutput()};
}

} // namespace VelaTest
