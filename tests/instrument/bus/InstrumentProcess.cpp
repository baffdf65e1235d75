/*
 * Starts the instrument program for tests and follows it from outside. A started process is forked
 * with its standard error appended to a log file, and the waiting and counting methods work by
 * rereading that file until a deadline. Start comes before Stop, Signal and WaitExit, which act on
 * the process id it stores. RunInstrument is the separate path for runs that end by themselves: it
 * goes through the shell and blocks until the program is done.
 */
#include "tests/instrument/bus/InstrumentProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace VelaTest {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

// Polls the condition until it holds or kWaitMs pass.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping, and one that comes true during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

} // namespace

CInstrumentProcess::CInstrumentProcess() {
    char root[] = "/tmp/vela-instrument-test-XXXXXX";
    if (mkdtemp(root) == nullptr) {
        ADD_FAILURE() << "no temporary directory";
        return;
    }
    m_root = root;
    m_bus = m_root + "/bus";
    // The bus is a subdirectory so that the event log can lie beside it and not among the sockets.
    // The program refuses a bus directory open to others, hence 0700.
    mkdir(m_bus.c_str(), 0700);
}

CInstrumentProcess::~CInstrumentProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        // Reaps the killed child, so that it leaves no zombie and has stopped writing before its
        // directory is removed.
        waitpid(m_pid, nullptr, 0);
    }
    // The overload taking an error code reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

bool CInstrumentProcess::Start(const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> arguments{VELA_INSTRUMENT_PROGRAM,
                                       "--bus",
                                       m_bus,
                                       "--name",
                                       name,
                                       "--profile",
                                       "instant",
                                       "--events"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const std::string log = m_root + "/events.log";
    // The log is opened for appending and keeps the lines of earlier runs. A second Start on the
    // same object finds one attach line and waits for two.
    const int attached = CountEvents(" attach ");
    m_pid = fork();
    if (m_pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process; no attach line follows, so Start returns false after its wait.
        _exit(127);
    }
    const bool attaches = WaitForEvents(" attach ", attached + 1);
    m_socket = FindSocket(name);
    return attaches && !m_socket.empty();
}

std::string CInstrumentProcess::FindSocket(const std::string& name) const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_bus, error)) {
        const std::string file = entry.path().filename().string();
        // The size test leaves room for the "#" and keeps the compare position in range. For
        // "sonet2", a file "1#sonet2" of 8 characters is compared from position 1; the name "net2"
        // would not match it, as "onet2" differs from "#net2".
        if (file[0] != '.' && file.size() > name.size() &&
            file.compare(file.size() - name.size() - 1, std::string::npos, "#" + name) == 0) {
            return entry.path().string();
        }
    }
    return std::string();
}

int CInstrumentProcess::Stop() {
    kill(m_pid, SIGTERM);
    return WaitExit();
}

void CInstrumentProcess::Signal(int number) const {
    kill(m_pid, number);
}

int CInstrumentProcess::WaitExit() {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the process runs and its id once it has ended. After a
    // time-out m_pid is kept, so the destructor still kills the process.
    if (!WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
        return -1;
    }
    // The id is free for reuse once the process is reaped; clearing it keeps the destructor from
    // killing a stranger.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CInstrumentProcess::SocketExists() const {
    // Looks at the directory entry without connecting. The path outlives the process, so this also
    // works after Stop.
    struct stat status {};
    return lstat(m_socket.c_str(), &status) == 0;
}

std::string CInstrumentProcess::Events() const {
    // Before the first Start there is no log; the text is then empty and counts come out as 0.
    std::ifstream file(m_root + "/events.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string RunInstrument(const std::string& arguments, int& status) {
    const std::string command = std::string(VELA_INSTRUMENT_PROGRAM) + " " + arguments + " 2>&1";
    FILE* output = popen(command.c_str(), "r");
    std::string text;
    char chunk[256];
    // Reads to the end of the output before pclose, so a program that prints more than the pipe
    // holds is not left blocked.
    for (size_t got = fread(chunk, 1, sizeof chunk, output); got > 0;
         got = fread(chunk, 1, sizeof chunk, output)) {
        text.append(chunk, got);
    }
    const int ended = pclose(output);
    status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return text;
}

std::string CInstrumentProcess::List() const {
    int status = 0;
    const std::string text = RunInstrument("--list --bus " + m_bus, status);
    EXPECT_EQ(status, 0);
    return text;
}

int CInstrumentProcess::CountEvents(const std::string& text) const {
    const std::string events = Events();
    int count = 0;
    // Counts occurrences, so a line holding the text twice adds two. The search resumes one
    // character on, which lets matches overlap.
    for (size_t at = events.find(text); at != std::string::npos; at = events.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool CInstrumentProcess::WaitForEvents(const std::string& text, int count) const {
    return WaitUntil([&] { return CountEvents(text) >= count; });
}

} // namespace VelaTest
