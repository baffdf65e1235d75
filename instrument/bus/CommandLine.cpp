/*
 * Turns the process's arguments into one SCommandLine, driven by a table that pairs each option
 * with its help text and the function that applies it. ParseCommandLine looks names up in
 * kOptions, takes an argument where the row asks for one, and runs the handler, which writes
 * straight into the options and returns false for a bad argument. Rows marked as refining wait
 * until the rest have run, since they adjust values the others set or replace. The first failure
 * discards what was gathered and returns a Fault line. HelpText prints the same table, so usage
 * and parsing share one list of options.
 */
#include "instrument/bus/CommandLine.h"

#include "firmware/EmbeddedFirmware.h"
#include "instrument/bus/MessageNames.h"
#include "protocol/ui/UiMessages.h"
#include "update/BinFile.h"
#include "update/CabFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

namespace Instrument {

namespace {

using std::chrono::milliseconds;

// The frames a Vela Sonet 2 may announce: enough for every reply, at most what the host's bulk
// transfers carry.
constexpr uint32_t kMinMaxMessage = 64;
constexpr uint32_t kMaxMaxMessage = 49152;

// A handler applies its option's argument (empty for a flag); false when the argument is wrong.
using Handler = bool (*)(SCommandLine& line, const std::string& argument);

// One row of kOptions. A non-null argument makes the parser consume the next word, and its text
// also appears in the help and in the "needs" error. help is one unbroken text that HelpText wraps
// at spaces, so pieces joined over several source lines need a space at each seam.
struct SOption {
    const char* name;
    const char* argument; // null for a flag
    const char* help;
    Handler apply;
    bool refines = false; // applied after the other options
};

// Accepts text only when the whole of it is a decimal number from min to max. The check of
// result.ptr refuses trailing characters, so "64k" fails, and from_chars itself refuses an empty
// text, a leading space or plus sign, and a number too large for T. A number that parses but lies
// out of range has already been written: 49153 against a limit of 49152 returns false with value
// changed.
template <class T> bool ReadNumber(const std::string& text, T min, T max, T& value) {
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && value >= min && value <= max;
}

// value is written only on success. The number is read as 32 bits, so the longest time is
// 4294967295 ms, and min is compared as a duration: with a minimum of 600 ms, "599" is refused and
// "600" is taken.
bool ReadMilliseconds(const std::string& text, Duration min, Duration& value) {
    uint32_t ms = 0;
    if (!ReadNumber<uint32_t>(text, 0, std::numeric_limits<uint32_t>::max(), ms) ||
        milliseconds(ms) < min) {
        return false;
    }
    value = milliseconds(ms);
    return true;
}

// MESSAGE or MESSAGE:N, N counted from 1.
bool ReadRequest(const std::string& text, SRequestMatch& match) {
    // For "it.ReqErase:2" the colon is at 11, the name looked up is "it.ReqErase" and the
    // occurrence becomes 2. Without a colon find gives npos, substr then takes the whole text, and
    // the occurrence stays 1.
    const size_t colon = text.find(':');
    const std::optional<SMessageKey> key = FindMessage(text.substr(0, colon));
    if (!key) {
        return false;
    }
    match = SRequestMatch{key->protocolId, key->messageId, 1};
    // A colon must be followed by a number from 1 up, so "it.ReqErase:" and "it.ReqErase:0" are
    // both refused.
    return colon == std::string::npos ||
           ReadNumber<uint32_t>(text.substr(colon + 1), 1, std::numeric_limits<uint32_t>::max(),
                                match.occurrence);
}

// The kind is a template parameter because Handler is a plain function pointer with no room for
// extra data, so each kind gets its own function. The entry is appended first and its request read
// in place; a bad argument leaves an unfinished entry, which goes away when ParseCommandLine
// returns a fresh Fault line.
template <EReplyFault kind> bool AddReplyFault(SCommandLine& line, const std::string& argument) {
    SReplyFault fault{kind, {}};
    line.options.function.instrument.faults.replies.push_back(fault);
    return ReadRequest(argument, line.options.function.instrument.faults.replies.back().request);
}

// Each --kill adds another entry, so several requests, or several occurrences of one, can be named
// on a single command line.
bool AddKill(SCommandLine& line, const std::string& argument) {
    line.options.function.kills.emplace_back();
    return ReadRequest(argument, line.options.function.kills.back());
}

// Works as AddKill does, on the separate garbage list.
bool AddGarbage(SCommandLine& line, const std::string& argument) {
    line.options.function.garbage.emplace_back();
    return ReadRequest(argument, line.options.function.garbage.back());
}

// Overwrites the result in every reply fault gathered so far, whatever its kind, so one command
// line has one failing result. It depends on running after the --fail options, which its refines
// mark ensures: "--fail-result 7 --fail it.ReqErase" still gives that fault the result 7. Without
// reply faults the loop does nothing and the option is accepted.
bool SetFailResult(SCommandLine& line, const std::string& argument) {
    uint32_t result = 0;
    if (!ReadNumber<uint32_t>(argument, 1, std::numeric_limits<uint16_t>::max(), result)) {
        return false;
    }
    for (SReplyFault& fault : line.options.function.instrument.faults.replies) {
        fault.result = result;
    }
    return true;
}

// The operating system of the embedded container's first image.
SVersion EmbeddedOperatingSystem() {
    const SEmbeddedFirmware firmware = GetEmbeddedFirmware();
    const CCabFile directory(firmware.data, firmware.size);
    // Entry 0 of the container's directory gives the image's offset from the start of the data and
    // its length.
    const CBinFile image(firmware.data + directory.Offset(0), directory.Length(0));
    return SVersion{image.Version(), image.Build()};
}

bool SetOperatingSystem(SCommandLine& line, const std::string& argument) {
    std::optional<SVersion>& os = line.options.function.instrument.operatingSystem;
    if (argument == "older") {
        // The default is copied from a fresh configuration, so its value stands in one place and
        // "older" also undoes an earlier "current" or "none".
        os = SInstrumentConfig{}.operatingSystem;
    } else if (argument == "current") {
        os = EmbeddedOperatingSystem();
    } else if (argument == "none") {
        // An empty optional stands for no installed operating system.
        os.reset();
    } else {
        return false;
    }
    return true;
}

bool SetDisplay(SCommandLine& line, const std::string& argument) {
    SInstrumentConfig& config = line.options.function.instrument;
    if (argument == "progress-only") {
        // Any kind other than the text one will do here; the number of displays is left as it was.
        config.displays[0].kind = Tarn::Protocol::UI::kTextDisplayKind + 1;
    } else if (argument == "none") {
        config.displayCount = 0;
    } else if (argument == "protocol-2") {
        config.updateProgramProtocols[Tarn::Port::kProtocolDisplay] = 2;
    } else {
        // "text" is the default, so it is accepted without writing anything; a word that matches
        // no branch is refused.
        return argument == "text";
    }
    return true;
}

bool SetProduct(SCommandLine& line, const std::string& argument) {
    const std::array<std::pair<const char*, EProduct>, 3> products{{
        {"sonet2", EProduct::VelaSonet2},
        {"lumen", EProduct::VelaLumen},
        {"unknown-class", EProduct::UnknownClass},
    }};
    // Names are compared whole and exactly as listed. An unknown one leaves the product as it was
    // and makes the parser report a fault.
    for (const auto& [name, product] : products) {
        if (argument == name) {
            line.options.product = product;
            return true;
        }
    }
    return false;
}

bool AddIdentificationFault(SCommandLine& line, const std::string& argument) {
    SIdentificationFaults& faults = line.options.identificationFaults;
    // Pairs each word with the address of its flag inside line, so that the loop can set it
    // through the pointer. Flags are set here and not cleared, so repeated --id-fault options add
    // up.
    const std::array<std::pair<const char*, bool*>, 4> kinds{{
        {"odd-string", &faults.oddStringLength},
        {"short-version", &faults.shortVersionValue},
        {"old-driver", &faults.oldDriverName},
        {"no-driver-name", &faults.failingDriverName},
    }};
    for (const auto& [name, flag] : kinds) {
        if (argument == name) {
            *flag = true;
            return true;
        }
    }
    return false;
}

// 1 to 126 printable ASCII characters: what a string descriptor carries.
bool SetSerial(SCommandLine& line, const std::string& argument) {
    line.options.serial = argument;
    // An empty text is refused; --no-serial is the way to ask for none. The limit follows from the
    // string descriptor's length byte: 2 + 2 * 126 = 254 fits in it. Bytes outside ASCII fail the
    // character test, and StringDescriptor relies on that, since it widens each byte to one UTF-16
    // unit.
    return !argument.empty() && argument.size() <= CDeviceIdentity::kMaxSerialLength &&
           std::all_of(argument.begin(), argument.end(),
                       [](char c) { return c >= ' ' && c <= '~'; });
}

// Row order is the order of the help text. The lambdas capture nothing, which lets them convert to
// Handler. Where a flag's row returns an assignment, the value is the true just stored, so setting
// the flag and reporting success are one step. A final true marks a row as refining.
const SOption kOptions[] = {
    {"--bus", "DIR",
     "the bus directory (default: $VELA_USB_BUS, else $XDG_RUNTIME_DIR/vela-usb, else "
     "/tmp/vela-usb-UID)",
     [](SCommandLine& line, const std::string& argument) {
         line.options.busDirectory = argument;
         // Empty is refused because an empty busDirectory means the directory of the environment.
         return !argument.empty();
     }},
    {"--name", "NAME", "the device's name on the bus, 1 to 32 of A-Z a-z 0-9 . _ - (sonet2)",
     [](SCommandLine& line, const std::string& argument) {
         line.options.name = argument;
         return true;
     }},
    {"--events", nullptr,
     "print a line on standard error for each event: attach, open, each message in and out, "
     "erase, flash written, reboot, boot check, detach",
     [](SCommandLine& line, const std::string&) { return line.options.events = true; }},
    {"--list", nullptr, "list the devices on the bus, their class and whether they answer; exit",
     [](SCommandLine& line, const std::string&) {
         // Only records what to do. Parsing goes on, so a bad option after it still gives a Fault,
         // and of --list and --help the last one wins.
         line.command = ECommand::List;
         return true;
     }},
    {"--help", nullptr, "show this text and exit",
     [](SCommandLine& line, const std::string&) {
         line.command = ECommand::Help;
         return true;
     }},
    {"--profile", "PROFILE",
     "timing: full-speed (the default, like the real instrument: 1,216,000 bytes/s, 1 ms reply "
     "latency, 120 ms per erased block, 3 s reboot), high-speed (53,248,000 bytes/s, 125 us "
     "latency) or instant (no link, latency or erase time; reboot 600 ms)",
     [](SCommandLine& line, const std::string& argument) {
         const std::optional<STimingProfile> profile = FindTimingProfile(argument);
         if (profile) {
             // Replaces the whole timing, the reboot time included, which is why --reboot-ms has
             // to be applied later: "--reboot-ms 5000 --profile instant" ends with a reboot time
             // of 5000 ms.
             line.options.function.timing = *profile;
         }
         return profile.has_value();
     }},
    {"--reboot-ms", "MS",
     "time away from the bus while rebooting, at least 600 (the profile's); SIGUSR1 "
     "ends it at once",
     [](SCommandLine& line, const std::string& argument) {
         return ReadMilliseconds(argument, kMinRebootTime, line.options.function.timing.rebootTime);
     },
     true},
    {"--os", "WHICH",
     "the operating system installed at start: older (v1.18 build 214, the default), current "
     "(the embedded container's) or none (starts in the update program)",
     SetOperatingSystem},
    {"--max-message", "BYTES", "the largest message the instrument takes, 64 to 49152 (49152)",
     [](SCommandLine& line, const std::string& argument) {
         return ReadNumber<uint32_t>(argument, kMinMaxMessage, kMaxMaxMessage,
                                     line.options.function.instrument.maxMessageSize);
     }},
    {"--display", "KIND",
     "the update program's display: text (the default), progress-only, none, or protocol-2 (it "
     "announces display protocol version 2)",
     SetDisplay},
    {"--product", "PRODUCT",
     "what attaches: sonet2 (the default: a Vela Sonet 2 under the generic class), lumen (a Vela "
     "Lumen under its class, no interrupt pipe) or unknown-class (a Vela Sonet 2 under a class "
     "no driver has)",
     SetProduct},
    {"--id-fault", "FAULT",
     "a fault in identification (repeatable): odd-string (the product string descriptor has an "
     "odd length), short-version (the version request answers 1 byte), old-driver (the driver "
     "name begins with MORVIUSB), no-driver-name (the driver-name call fails)",
     AddIdentificationFault},
    {"--drop", "MSG[:N]",
     "never send the reply to the N-th (1st) request MSG, e.g. it.ReqErase:2 (repeatable, as "
     "are all the request faults)",
     AddReplyFault<EReplyFault::Drop>},
    {"--delay", "MSG[:N]", "send the reply to the N-th request MSG only after --delay-ms",
     AddReplyFault<EReplyFault::Delay>},
    {"--delay-ms", "MS", "how long a delayed reply waits (2000); SIGUSR1 sends it at once",
     [](SCommandLine& line, const std::string& argument) {
         return ReadMilliseconds(argument, Duration(0), line.options.function.delayTime);
     }},
    {"--fail", "MSG[:N]", "answer the N-th request MSG with a failing result",
     AddReplyFault<EReplyFault::FailResult>},
    {"--fail-result", "R", "the failing result of --fail, 1 to 65535 (1)", SetFailResult, true},
    {"--corrupt-crc", "MSG[:N]", "send the reply to the N-th request MSG with a broken CRC",
     AddReplyFault<EReplyFault::CorruptCrc>},
    {"--vanish", "MSG[:N]",
     "on the N-th request MSG, leave the bus without answering and stay away",
     AddReplyFault<EReplyFault::Vanish>},
    {"--kill", "MSG[:N]",
     "on the N-th request MSG, exit at once without detaching (status 3), as a pulled cable "
     "with a crashed driver looks: the socket stays, refusing connections",
     AddKill},
    {"--garbage", "MSG[:N]",
     "on the N-th request MSG, leave it untaken and answer its bulk write with a bus record of "
     "an unknown type, which makes the host end that connection; the instrument stays on the bus",
     AddGarbage},
    {"--stay-in-os", nullptr, "a reboot into the update program restarts the operating system",
     [](SCommandLine& line, const std::string&) {
         return line.options.function.instrument.faults.stayInOperatingSystem = true;
     }},
    {"--installed-build", "B", "a newly installed operating system reports build B",
     [](SCommandLine& line, const std::string& argument) {
         uint16_t build = 0;
         const bool good = ReadNumber<uint16_t>(argument, 0, 0xFFFF, build);
         line.options.function.instrument.faults.installedBuild = build;
         return good;
     }},
    {"--busy-ms", "MS",
     "refuse opens (status 5) for MS after attaching first, as if another application held "
     "the instrument; SIGUSR1 ends the refusal at once, as if that application let go",
     [](SCommandLine& line, const std::string& argument) {
         return ReadMilliseconds(argument, Duration(0), line.options.busyTime);
     }},
    {"--busy-every-attach", nullptr,
     "the --busy-ms refusal starts again at every attach, after each reboot too",
     [](SCommandLine& line, const std::string&) { return line.options.busyEveryAttach = true; }},
    {"--serial", "TEXT",
     "the serial number, the device string of both programs: 1 to 126 printable ASCII "
     "characters (VS2- and the name)",
     SetSerial},
    {"--no-serial", nullptr, "no serial number: the device string's index is 0",
     [](SCommandLine& line, const std::string&) {
         // A set but empty string, unlike an unset one, keeps SerialOf from deriving a serial from
         // the name.
         line.options.serial = std::string();
         return true;
     }},
};

// Matches the full name exactly, so neither abbreviations nor the form "--name=value" are found.
// The pointer refers to the static table and stays valid, which lets ParseCommandLine hold it
// until the refining pass.
const SOption* FindOption(const std::string& name) {
    for (const SOption& option : kOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// Starts from a default line, so no option parsed before the fault reaches the caller.
SCommandLine Fault(std::string error) {
    SCommandLine line;
    line.command = ECommand::Fault;
    line.error = std::move(error);
    return line;
}

} // namespace

// Call it once parsing is done: it reads the final name, so the order of --name and --serial does
// not matter. With the default name an unset serial gives "VS2-sonet2"; a set one is returned even
// when empty.
std::string SerialOf(const SInstrumentOptions& options) {
    return options.serial ? *options.serial : "VS2-" + options.name;
}

// Index 0 is already read as an option, so argv must start after the program's name. With argc 0
// the result is the default line, whose command is Serve.
SCommandLine ParseCommandLine(int argc, const char* const* argv) {
    SCommandLine line;
    // Options that refine others (a reboot time the profile's, a result the --fail options')
    // apply after them, wherever they stand.
    std::vector<std::pair<const SOption*, std::string>> later;
    for (int i = 0; i < argc; ++i) {
        const std::string name = argv[i];
        const SOption* option = FindOption(name);
        if (option == nullptr) {
            return Fault("unknown option '" + name + "'");
        }
        std::string argument;
        if (option->argument != nullptr) {
            // A missing argument is noticed only at the end of the list: in "--bus --list" the
            // word "--list" is taken as the directory.
            if (i + 1 == argc) {
                return Fault(name + " needs " + option->argument);
            }
            argument = argv[++i];
        }
        // Kept with its argument unchecked; a bad one is reported only after the other options
        // have passed.
        if (option->refines) {
            later.emplace_back(option, argument);
        } else if (!option->apply(line, argument)) {
            return Fault("bad " + name + " '" + argument + "'");
        }
    }
    // Refining options keep their command-line order among themselves, so the last of two
    // --reboot-ms wins.
    for (const auto& [option, argument] : later) {
        if (!option->apply(line, argument)) {
            return Fault(std::string("bad ") + option->name + " '" + argument + "'");
        }
    }
    return line;
}

namespace {

// The text in lines of at most kHelpWidth characters, each after the indent.
std::string Wrapped(const std::string& text, const std::string& indent) {
    constexpr size_t kHelpWidth = 92;
    std::string lines;
    std::string line = indent;
    size_t start = 0;
    while (start < text.size()) {
        // find gives npos for the last word, and min turns that into the end of the text.
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        // The first test puts a word too long for the width on a line of its own, without sending
        // out a bare indent before it. The width counts the indent and the joining space: a line
        // of 85 characters takes a word of 6 (92) but breaks before one of 7 (93).
        if (line.size() > indent.size() && line.size() + 1 + word.size() > kHelpWidth) {
            lines += line + "\n";
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
        // Steps over the space; after the last word start passes the end of the text and the loop
        // stops.
        start = end + 1;
    }
    // The line still being filled has not been added by the loop, so it is added here.
    return lines + line + "\n";
}

} // namespace

std::string HelpText() {
    std::string text =
        "Usage: vela-instrument [OPTION]...\n"
        "Attaches a virtual Vela Sonet 2 to the virtual USB bus and serves it until SIGINT or\n"
        "SIGTERM, which detach it (exit status 0). A bad option ends it at once with status 2,\n"
        "a bus it cannot attach to with status 1. MSG names a request: ctrl.QryVersionSpec,\n"
        "ctrl.ReqReboot, it.QryInfo, it.ReqErase, it.ReqXfrBegin, it.ReqXfrData, it.ReqXfrEnd,\n"
        "ui.QryInfo, ui.ReqBegin, ui.ReqText, ui.ReqProgress, ui.ReqEnd, ...\n\n";
    // Each row gives a head such as "--bus DIR" with its help below, indented further than the
    // head; a flag shows its name alone.
    for (const SOption& option : kOptions) {
        std::string head = std::string("  ") + option.name;
        if (option.argument != nullptr) {
            head += std::string(" ") + option.argument;
        }
        text += head + "\n" + Wrapped(option.help, "      ");
    }
    return text;
}

} // namespace Instrument
