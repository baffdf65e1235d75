/*
 * Lays out the scanned instruments, compared with the carried OS, as a table or as one JSON
 * document. The table takes two passes: all cells become UTF-8 text and are measured, then each
 * row is padded to the widest cell. Both forms withhold program, version and build unless a device
 * is Ready, as empty cells or as null, and both compare through DiffersFromCarried.
 */
#include "cli/ListView.h"

#include "cli/TextUtf8.h"
#include "history/Latin1.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace Cli {

namespace {

// The heading and MakeRow list their cells in the same order and must change together with this
// count: a missing initialiser compiles and leaves an empty last cell.
constexpr std::size_t kColumns = 7;
using Row = std::array<std::string, kColumns>;

const Row kHeading = {"PATH", "PRODUCT", "SERIAL", "PROGRAM", "VERSION", "STATE", "CARRIED OS"};

std::string CarriedColumn(const SListedInstrument& instrument, const SCarriedOs& carried) {
    // An empty cell means that no comparison applies, which is not the same as "same".
    if (!instrument.IsVelaSonet() || instrument.state != EDeviceState::Ready) {
        return "";
    }
    return DiffersFromCarried(instrument, carried) ? "differs" : "same";
}

Row MakeRow(const SListedInstrument& instrument, const SCarriedOs& carried) {
    // Without this test an unidentified device would show its defaults as "v0.00 build 0".
    const bool known = instrument.state == EDeviceState::Ready;
    return {instrument.path,
            Utf8(instrument.product),
            Utf8(instrument.serial),
            ProgramText(instrument),
            known ? FormatVersionBuild(instrument.version, instrument.build) : "",
            StateText(instrument.state),
            CarriedColumn(instrument, carried)};
}

// Width on a terminal: UTF-8 continuation bytes take no column.
std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // For example "é" is C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not, so two
        // bytes take one column.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void PrintRow(std::ostream& out, const Row& row, const std::array<std::size_t, kColumns>& widths) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
        line += row[i];
        if (i + 1 < kColumns) {
            // PrintTable measured this very row, so the unsigned subtraction cannot wrap. In a
            // STATE column 29 wide, "ready" gets 29 - 5 + 2 = 26 spaces.
            line += std::string(widths[i] - Columns(row[i]) + 2, ' ');
        }
    }
    // An empty last cell leaves the padding of the cells before it at the end of the line.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
}

} // namespace

bool DiffersFromCarried(const SListedInstrument& instrument, const SCarriedOs& carried) {
    // The update program differs whatever its version number, and an OS newer than the carried one
    // differs as well.
    return instrument.InUpdateProgram() || instrument.version != carried.version ||
           instrument.build != carried.build;
}

void PrintTable(std::ostream& out, const std::vector<SListedInstrument>& instruments,
                const SCarriedOs& carried) {
    if (instruments.empty()) {
        out << "No instrument found.\n";
        return;
    }
    std::vector<Row> rows;
    std::array<std::size_t, kColumns> widths{};
    // The heading is measured like the other rows, so a column is never narrower than its title.
    rows.push_back(kHeading);
    for (const SListedInstrument& instrument : instruments) {
        rows.push_back(MakeRow(instrument, carried));
    }
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < kColumns; ++i) {
            widths[i] = std::max(widths[i], Columns(row[i]));
        }
    }
    for (const Row& row : rows) {
        PrintRow(out, row, widths);
    }
    for (const SListedInstrument& instrument : instruments) {
        if (!instrument.problem.empty()) {
            out << instrument.path << ": " << instrument.problem << "\n";
        }
    }
}

void PrintJson(std::ostream& out, const std::vector<SListedInstrument>& instruments,
               const SCarriedOs& carried) {
    // Starts as an array so that finding no instrument gives [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const SListedInstrument& instrument : instruments) {
        const bool known = instrument.state == EDeviceState::Ready;
        // Unknown values are written as null, so a script can tell them from a real 0.
        nlohmann::json entry = {
            {"path", instrument.path},
            {"product", Utf8(instrument.product)},
            {"serial", Utf8(instrument.serial)},
            {"productId", instrument.productId},
            {"program", known ? nlohmann::json(ProgramText(instrument)) : nlohmann::json()},
            {"version", known ? nlohmann::json(instrument.version) : nlohmann::json()},
            {"build", known ? nlohmann::json(instrument.build) : nlohmann::json()},
            {"state", StateText(instrument.state)},
            {"differsFromCarried", known && instrument.IsVelaSonet()
                                       ? nlohmann::json(DiffersFromCarried(instrument, carried))
                                       : nlohmann::json()},
        };
        if (!instrument.problem.empty()) {
            // The library's dump() throws on invalid UTF-8, so the 8-bit text is converted first.
            // The key is absent when there is no problem.
            entry["problem"] = History::Latin1ToUtf8(instrument.problem);
        }
        list.push_back(std::move(entry));
    }
    const nlohmann::json document = {
        {"carried", {{"version", carried.version}, {"build", carried.build}}},
        {"instruments", std::move(list)}};
    out << document.dump(2) << "\n";
}

} // namespace Cli
