// The commands of the command line, each run to its exit status.
#pragma once

#include "cli/CommandLine.h"

#include <ostream>

namespace Cli {

// Runs the command; the toolkit's base must be initialised. Output goes to out, problems to err.
int RunCommand(const SCommand& command, std::ostream& out, std::ostream& err);

} // namespace Cli
