// vela-os-update-cli: the command-line front end. The arguments are read before the toolkit
// starts, and only the toolkit's base is started: no display is needed or touched.
#include "cli/CommandLine.h"
#include "cli/Commands.h"

#include <iostream>
#include <wx/init.h>

int main(int argc, char** argv) {
    int status = Cli::kExitSuccess;
    const std::optional<Cli::SCommand> command =
        Cli::ParseCommandLine(argc, argv, std::cout, std::cerr, status);
    if (!command) {
        return status;
    }
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        std::cerr << "vela-os-update-cli: the toolkit's base library cannot start\n";
        return Cli::kExitFailed;
    }
    return Cli::RunCommand(*command, std::cout, std::cerr);
}
