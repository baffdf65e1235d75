/*
 * Prints a table of the device sockets in a bus directory and probes each one as its row is
 * written. ListBus checks the directory, takes a sorted snapshot of the names, then parses each
 * again for its columns. A device can leave between snapshot and probe. An empty directory still
 * returns 0; only a failed check returns 1.
 */
#include "instrument/bus/BusList.h"

#include "instrument/bus/BusSocket.h"
#include "platform/bus/BusConfig.h"
#include "platform/bus/BusDirectory.h"

#include <algorithm>
#include <dirent.h>
#include <vector>

namespace Instrument {

namespace {

// Holds the constant's address, not a copy, so the table does not depend on when the constants are
// initialised.
struct SClassRole {
    const GUID* interfaceClass;
    const char* role;
};

const SClassRole kRoles[] = {
    {&VirtualBus::kClassGeneric, "generic"},
    {&VirtualBus::kClassGenericTrace, "generic trace"},
    {&VirtualBus::kClassLattice, "Vela Lattice"},
    {&VirtualBus::kClassLumen, "Vela Lumen"},
};

const char* RoleOf(const GUID& interfaceClass) {
    for (const SClassRole& role : kRoles) {
        if (*role.interfaceClass == interfaceClass) {
            return role.role;
        }
    }
    return "unknown class";
}

// The device sockets' entries, sorted by name.
std::vector<std::string> DeviceEntries(const std::string& directory) {
    std::vector<std::string> entries;
    DIR* listing = opendir(directory.c_str());
    // A directory that cannot be opened gives an empty list, which ListBus prints as 0 devices.
    if (listing == nullptr) {
        return entries;
    }
    for (const dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
        GUID interfaceClass{};
        std::string name;
        if (VirtualBus::ParseSocketName(entry->d_name, interfaceClass, name)) {
            entries.push_back(entry->d_name);
        }
    }
    closedir(listing);
    // readdir promises no order. Sorting uses the whole entry name, not the shorter name shown in
    // the table.
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

int ListBus(const std::string& directory, FILE* out) {
    std::string reason;
    if (!VirtualBus::CheckBusDirectory(directory, reason)) {
        fprintf(stderr, "vela-instrument: %s\n", reason.c_str());
        return 1;
    }
    const std::vector<std::string> entries = DeviceEntries(directory);
    fprintf(out, "%s: %zu device%s\n", directory.c_str(), entries.size(),
            entries.size() == 1 ? "" : "s");
    for (const std::string& entry : entries) {
        GUID interfaceClass{};
        std::string name;
        // The result needs no check: DeviceEntries kept only entries that this same call accepted.
        VirtualBus::ParseSocketName(entry, interfaceClass, name);
        std::string path;
        // When no path can be built, the probe is skipped and the row reads "does not answer".
        const bool answers = VirtualBus::SocketPath(directory, entry, path) && SocketAnswers(path);
        // The widths are minimums: a name of 40 characters is printed whole and pushes its row's
        // other columns right.
        fprintf(out, "  %-32s %-14s %-16s %s\n", name.c_str(), RoleOf(interfaceClass),
                answers ? "answers" : "does not answer",
                VirtualBus::FormatClass(interfaceClass).c_str());
    }
    return 0;
}

} // namespace Instrument
