// Module handles as the layer hands them out. Internal to platform/.
#pragma once

#include "platform/Win32.h"

namespace Platform {

// Null or the program's own module handle.
bool IsProgramModule(HMODULE module);

} // namespace Platform
