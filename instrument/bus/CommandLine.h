// The command line of vela-instrument.
#pragma once

#include "instrument/bus/DeviceIdentity.h"
#include "instrument/bus/UsbFunction.h"

#include <optional>
#include <string>

namespace Instrument {

// Everything one instrument process is told.
struct SInstrumentOptions {
    std::string busDirectory; // empty: the bus directory of the environment
    std::string name = "sonet2";
    SFunctionConfig function{
        SInstrumentConfig{}, DefaultTimingProfile(), {}, {}, std::chrono::milliseconds(2000)};
    EProduct product = EProduct::VelaSonet2;
    SIdentificationFaults identificationFaults;
    // The device string; none: derived from the name, so that instruments differ; empty: none.
    std::optional<std::string> serial;
    Duration busyTime{0};         // opens are refused for this long after the first attach
    bool busyEveryAttach = false; // and after every later attach (each reboot's) too
    bool events = false;
};

// The serial the instrument reports, in both programs: the one given, or "VS2-" and its name.
std::string SerialOf(const SInstrumentOptions& options);

enum class ECommand {
    Serve, // attach the instrument and serve it until stopped
    List,  // list the devices on the bus
    Help,
    Fault, // the command line is wrong: error says why
};

struct SCommandLine {
    ECommand command = ECommand::Serve;
    SInstrumentOptions options;
    std::string error;
};

// Reads the arguments after the program's name. Thread: any. Errors: reported as ECommand::Fault
// with a text naming the option and what is wrong with it.
SCommandLine ParseCommandLine(int argc, const char* const* argv);
// The usage text: every option and what it does.
std::string HelpText();

} // namespace Instrument
