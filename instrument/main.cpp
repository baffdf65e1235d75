// vela-instrument: a virtual Vela Sonet 2 on the virtual USB bus.
#include "instrument/bus/BusInstrument.h"
#include "instrument/bus/CommandLine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Instrument;

constexpr int kBadCommandLine = 2;
constexpr int kCannotStart = 1;

// (to come from the bus library)
std::string BusDirectoryOf(const std::string& given) {
    if (!given.empty())
        return given;
    if (const char* bus = getenv("VELA_USB_BUS"))
        return bus;
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"))
        return std::string(runtime) + "/vela-usb";
    return "/tmp/vela-usb-" + std::to_string(geteuid());
}

// SIGINT and SIGTERM arrive as readable data on the returned descriptor instead of ending the
// process, so that the instrument detaches first.
int StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

int Serve(const SInstrumentOptions& options) {
    const std::string directory = BusDirectoryOf(options.busDirectory);
    mkdir(directory.c_str(), 0700);
    const CDeviceIdentity identity(options.product, options.identificationFaults);
    const std::string path = directory + "/" + identity.ClassGuid() + "#" + options.name;
    const int stopFd = StopSignals();
    CEventLog log(options.events);
    CBusInstrument instrument(options, path, log);
    return instrument.Run(stopFd);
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
        return kCannotStart;
    default:
        return Serve(line.options);
    }
}
