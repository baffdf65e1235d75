// What the command line asks for, read with CLI11.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Cli {

// The program's exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The most instruments one run updates at once: the device manager's slots.
constexpr std::size_t kMaxInstruments = 20;

enum class ECommand { Info, List, Update, History };

struct SCommand {
    ECommand command = ECommand::List;
    bool json = false;
    // update: every Vela Sonet 2 present, or the devices named (serials or paths).
    bool all = false;
    std::vector<std::string> devices;
    // history: the last count updates.
    std::size_t count = 10;
    // The virtual bus directory; empty: the usual rule.
    std::string busDirectory;
};

// The command, or none with exitStatus set: 0 after --help (its text on out), 2 after any
// error of the arguments (its text and the usage hint on err).
std::optional<SCommand> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err, int& exitStatus);

} // namespace Cli
