// The update command: chooses the instruments, updates them at once and ends with a summary.
#pragma once

#include "cli/CommandLine.h"
#include "cli/InstrumentScan.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Cli {

// The instruments the arguments choose among those listed, or none with the reason in problem:
// a serial that names several instruments (they are listed), a device that is not there, no
// Vela Sonet 2, or several with no argument.
std::optional<std::vector<SListedInstrument>>
ChooseInstruments(const SCommand& command, const std::vector<SListedInstrument>& listed,
                  std::string& problem);

// Runs the update command to its exit status: 0 when every chosen instrument came back with the
// carried version and build or already had them, 1 when any failed or the run was interrupted,
// 2 when the arguments chose no instrument.
int RunUpdate(const SCommand& command, std::ostream& out, std::ostream& err);

} // namespace Cli
