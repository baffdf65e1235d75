/*
 * Starts an instrument program as a child process and follows it until it is reaped. The
 * constructor spawns it with standard error sent to a file, then polls the bus directory for its
 * socket. Stop ends and reaps it, and m_pid is positive only while there is a child left to
 * signal.
 */
#include "tests/support/DeviceProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace VelaTest {

namespace {

constexpr auto kAttachTimeout = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// One file per process: a device plugged in again under the same name has a log of its own.
std::string ErrorFileName(const CTempBus& bus, const std::string& name) {
    static int processes = 0;
    return bus.Path() + "/.stderr-" + name + "-" + std::to_string(++processes);
}

// Does not block: waitpid gives 0 while the child runs. A true result has also reaped it, so the
// caller must forget the pid, which the system may now reuse.
bool HasEnded(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

CDeviceProcess::CDeviceProcess(const CTempBus& bus, const std::string& name,
                               const std::vector<std::string>& options)
    : m_errorFile(ErrorFileName(bus, name)) {
    std::vector<std::string> arguments = {
        VELA_INSTRUMENT_PROGRAM, "--bus", bus.Path(), "--name", name, "--profile", "instant"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // These pointers refer into the strings of arguments, which must stay unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    // If this throws, the destructor does not run, so AwaitSocket deals with the child before each
    // of its own throws.
    m_devicePath = AwaitSocket(bus.Path(), name);
}

CDeviceProcess::~CDeviceProcess() {
    Stop(SIGTERM);
}

std::string CDeviceProcess::AwaitSocket(const std::string& busPath, const std::string& name) {
    const std::string suffix = "#" + name;
    const auto end = std::chrono::steady_clock::now() + kAttachTimeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& entry : std::filesystem::directory_iterator(busPath)) {
            const std::string file = entry.path().filename().string();
            // For the name "it", "a#it" matches but a bare "#it" does not. Names with a leading
            // dot, such as the error files, are skipped.
            if (file.size() > suffix.size() && file[0] != '.' &&
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return entry.path().string();
            }
        }
        if (HasEnded(m_pid)) {
            m_pid = -1;
            throw std::runtime_error("vela-instrument ended before attaching: " + ErrorOutput());
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // SIGKILL cannot be ignored, so the wait inside Stop does not hang on an unresponsive child.
    Stop(SIGKILL);
    throw std::runtime_error("vela-instrument did not attach " + name);
}

void CDeviceProcess::Unplug() {
    Stop(SIGTERM);
}

void CDeviceProcess::Kill() {
    Stop(SIGKILL);
}

void CDeviceProcess::Free() {
    if (m_pid > 0) {
        kill(m_pid, SIGUSR1);
    }
}

void CDeviceProcess::Stop(int signal) {
    // Makes a second stop harmless, and keeps kill from getting -1, which would signal every
    // process it may reach.
    if (m_pid <= 0) {
        return;
    }
    kill(m_pid, signal);
    int status = 0;
    // A signal caught by the test program can interrupt the wait before the child is reaped, so it
    // is repeated.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

std::string CDeviceProcess::ErrorOutput() const {
    std::ifstream file(m_errorFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace VelaTest
