// The fixed names and numbers of this tool and the instrument it updates.
#pragma once

#include "port/VelaSonet.h"

constexpr const char* kVendorName = "Morvik";
// Application name and window title, formatted with the model name.
constexpr const char* kAppNameFormat = "%s OS Update";
// The tool's own build number, shown in the window's corner as "b124".
constexpr int kToolBuild = 124;
