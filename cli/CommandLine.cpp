/*
 * Turns the argument array into one SCommand. AddCommands ties each option to a field by
 * reference, so parsing writes straight into the struct, and the callback of the subcommand given
 * records which command to run. ParseCommandLine then maps help, parse errors and too many devices
 * to a text and an exit status.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

namespace Cli {

namespace {

constexpr const char* kDescription =
    "Installs the operating system carried in this program on Vela Sonet 2 instruments over USB, "
    "on one or many at once, and keeps a history of every update.";

// Binds each subcommand's options to the command it fills.
void AddCommands(CLI::App& app, SCommand& command) {
    // CLI11 keeps references to these fields, so command has to stay alive and in place until
    // parsing is over.
    app.add_option("--bus", command.busDirectory,
                   "the virtual USB bus directory (default: $VELA_USB_BUS, else "
                   "$XDG_RUNTIME_DIR/vela-usb)");
    // A call without a subcommand is therefore a usage error, although SCommand starts out as
    // List.
    app.require_subcommand(1);

    CLI::App* info = app.add_subcommand("info", "show the carried operating system");
    info->callback([&command] { command.command = ECommand::Info; });

    CLI::App* list = app.add_subcommand("list", "list the instruments on USB and the virtual bus");
    list->add_flag("--json", command.json, "one JSON document instead of a table");
    list->callback([&command] { command.command = ECommand::List; });

    CLI::App* update = app.add_subcommand(
        "update", "update the instruments named, every Vela Sonet 2 (--all), or the only one");
    update->add_flag("--all", command.all, "every Vela Sonet 2 present");
    update->add_flag("--json", command.json, "JSON Lines events instead of progress lines");
    // Names together with --all fail to parse. Giving neither is accepted and leaves devices empty
    // and all false.
    update->add_option("DEVICE", command.devices, "a serial or a device path")
        ->excludes(update->get_option("--all"));
    update->callback([&command] { command.command = ECommand::Update; });

    CLI::App* history = app.add_subcommand("history", "show the last updates");
    // The target is unsigned, so negative numbers are refused by the check; 0 passes it.
    history->add_option("N", command.count, "how many (10; 0 for all)")
        ->check(CLI::NonNegativeNumber);
    history->add_flag("--json", command.json, "the records as JSON Lines");
    history->callback([&command] { command.command = ECommand::History; });
}

} // namespace

std::optional<SCommand> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err, int& exitStatus) {
    CLI::App app(kDescription, "vela-os-update-cli");
    SCommand command;
    AddCommands(app, command);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        exitStatus = kExitSuccess;
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        err << "vela-os-update-cli: " << error.what() << "\n"
            << "Run with --help for more information.\n";
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    // The option itself sets no upper limit: 20 names pass here and 21 do not, a name given twice
    // counting twice.
    if (command.devices.size() > kMaxInstruments) {
        err << "vela-os-update-cli: at most " << kMaxInstruments
            << " instruments can be updated at once\n";
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    exitStatus = kExitSuccess;
    return command;
}

} // namespace Cli
