// The history command's output.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

namespace Cli {

// One line per update, oldest first: when, the instrument, its version before and after, the
// outcome and the program; a failed update's last error follows on its own line. An update whose
// program ended before its outcome reads "ended without an outcome".
void PrintHistory(std::ostream& out, const std::vector<nlohmann::json>& records);

} // namespace Cli
