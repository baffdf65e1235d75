// vela-instrument: a virtual Vela Sonet 2 on the virtual USB bus.
#include "instrument/bus/BusInstrument.h"
#include "instrument/bus/BusList.h"
#include "instrument/bus/CommandLine.h"
#include "platform/bus/BusDirectory.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using namespace Instrument;

constexpr int kBadCommandLine = 2;
constexpr int kCannotStart = 1;
constexpr unsigned long kTimerSlackNs = 1;

// The signals arrive as readable data on the returned descriptor instead of acting at once: SIGINT
// and SIGTERM end the process once the instrument has detached.
int SignalDescriptor(std::initializer_list<int> numbers) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : numbers) {
        sigaddset(&signals, number);
    }
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

// The socket's path in a private bus directory; empty, with the reason on standard error, when
// there is none.
std::string SocketPath(const SInstrumentOptions& options) {
    const std::string directory =
        options.busDirectory.empty() ? VirtualBus::BusDirectoryPath() : options.busDirectory;
    std::string reason;
    if (!VirtualBus::PrepareBusDirectory(directory, reason)) {
        fprintf(stderr, "vela-instrument: %s\n", reason.c_str());
        return std::string();
    }
    const CDeviceIdentity identity(options.product, options.identificationFaults,
                                   SerialOf(options));
    const std::string entry = VirtualBus::SocketName(identity.InterfaceClass(), options.name);
    std::string path;
    if (entry.empty()) {
        fprintf(stderr,
                "vela-instrument: '%s' is not a device name: 1 to 32 of A-Z a-z 0-9 . _ -\n",
                options.name.c_str());
    } else if (!VirtualBus::SocketPath(directory, entry, path)) {
        fprintf(stderr,
                "vela-instrument: %s/%s is longer than the %zu bytes a socket address holds\n",
                directory.c_str(), entry.c_str(), VirtualBus::kMaxSocketPath);
    }
    return path;
}

int Serve(const SInstrumentOptions& options) {
    const std::string path = SocketPath(options);
    if (path.empty()) {
        return kCannotStart;
    }
    // A reader of the event lines that goes away must not end the instrument.
    signal(SIGPIPE, SIG_IGN);
    // The modelled waits are as short as 125 us: the kernel's default slack would add 50 us.
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    const int stopFd = SignalDescriptor({SIGINT, SIGTERM});
    const int freeFd = SignalDescriptor({SIGUSR1});
    if (stopFd < 0 || freeFd < 0) {
        perror("vela-instrument: cannot take SIGINT, SIGTERM and SIGUSR1");
        return kCannotStart;
    }
    CEventLog log(options.events);
    CBusInstrument instrument(options, path, log);
    return instrument.Run(stopFd, freeFd);
}

} // namespace

int main(int argc, char** argv) {
    const SCommandLine line = ParseCommandLine(argc - 1, argv + 1);
    switch (line.command) {
    case ECommand::Help:
        fputs(HelpText().c_str(), stdout);
        return 0;
    case ECommand::Fault:
        fprintf(stderr, "vela-instrument: %s\nTry 'vela-instrument --help'.\n", line.error.c_str());
        return kBadCommandLine;
    case ECommand::List:
        return ListBus(line.options.busDirectory.empty() ? VirtualBus::BusDirectoryPath()
                                                         : line.options.busDirectory,
                       stdout);
    default:
        return Serve(line.options);
    }
}
