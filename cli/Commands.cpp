/*
 * Carries out a parsed command and turns its result into an exit status. RunCommand first puts the
 * bus directory into the environment, then hands over to one function per command; results go to
 * out and problems to err.
 */
#include "cli/Commands.h"

#include "cli/CarriedOs.h"
#include "cli/CommandLoop.h"
#include "cli/HistoryView.h"
#include "cli/InstrumentScan.h"
#include "cli/ListView.h"
#include "cli/UpdateRun.h"
#include "history/HistoryFile.h"

#include <cstdlib>

namespace Cli {

namespace {

int Info(std::ostream& out) {
    const SCarriedOs carried = ReadCarriedOs();
    out << FormatCarriedOs(carried);
    // The report is printed even for a container that fails its checks; the status tells a script
    // about it.
    return carried.valid ? kExitSuccess : kExitFailed;
}

int List(const SCommand& command, std::ostream& out, std::ostream& err) {
    // Declared before the scan, so the loop is active when the scan creates its factory and is
    // destroyed after it.
    CCommandLoop loop;
    CInstrumentScan scan;
    if (!scan.AwaitFirstScan(loop)) {
        err << "vela-os-update-cli: the device scan did not finish\n";
        return kExitFailed;
    }
    const SCarriedOs carried = ReadCarriedOs();
    if (command.json) {
        PrintJson(out, scan.Instruments(), carried);
    } else {
        PrintTable(out, scan.Instruments(), carried);
    }
    return kExitSuccess;
}

int ShowHistory(const SCommand& command, std::ostream& out, std::ostream& err) {
    const History::CHistoryFile file(History::DefaultHistoryDirectory());
    std::vector<nlohmann::json> records;
    std::string reason;
    if (!file.ReadLast(command.count, records, reason)) {
        err << "vela-os-update-cli: " << reason << "\n";
        return kExitFailed;
    }
    if (command.json) {
        for (const nlohmann::json& record : records) {
            // dump() without an indent keeps a record on one line, as JSON Lines needs.
            out << record.dump() << "\n";
        }
    } else {
        PrintHistory(out, records);
    }
    return kExitSuccess;
}

} // namespace

int RunCommand(const SCommand& command, std::ostream& out, std::ostream& err) {
    // The platform layer reads the bus directory from the environment, as every program does.
    if (!command.busDirectory.empty()) {
        // The final 1 overwrites a value already set, so --bus wins over VELA_USB_BUS. It has to
        // come before a command creates the port factory.
        setenv("VELA_USB_BUS", command.busDirectory.c_str(), 1);
    }
    switch (command.command) {
    case ECommand::Info:
        return Info(out);
    case ECommand::List:
        return List(command, out, err);
    case ECommand::History:
        return ShowHistory(command, out, err);
    case ECommand::Update:
        return RunUpdate(command, out, err);
    }
    return kExitUsage;
}

} // namespace Cli
