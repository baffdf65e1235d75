// The list command's output: a table for people, one JSON document for scripts.
#pragma once

#include "cli/CarriedOs.h"
#include "cli/InstrumentScan.h"

#include <ostream>
#include <vector>

namespace Cli {

// Whether the instrument runs something other than the carried OS: true in its update program;
// meaningless for other products.
bool DiffersFromCarried(const SListedInstrument& instrument, const SCarriedOs& carried);

// One row per device, the column widths fitted; the problems of devices that are not ready
// (with the transport's hint) follow the table.
void PrintTable(std::ostream& out, const std::vector<SListedInstrument>& instruments,
                const SCarriedOs& carried);
void PrintJson(std::ostream& out, const std::vector<SListedInstrument>& instruments,
               const SCarriedOs& carried);

} // namespace Cli
