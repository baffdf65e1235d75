// The bus directory: where attached devices are Unix-domain sockets named {CLASS-GUID}#NAME, and
// the checks both sides make before using it. Nobody else's device can be listed, opened or
// impersonated: the directory must be the user's own, with no group or other permission.
#pragma once

#include "platform/bus/Guid.h"

#include <cstddef>
#include <string>

namespace VirtualBus {

// The longest socket path a socket address holds.
constexpr std::size_t kMaxSocketPath = 107;
// A device name: 1 to 32 of A-Z a-z 0-9 . _ -
constexpr std::size_t kMaxDeviceName = 32;
// A class in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
constexpr std::size_t kClassTextSize = 38;

// $VELA_USB_BUS when set (and not empty); else $XDG_RUNTIME_DIR/vela-usb; else
// /tmp/vela-usb-<effective uid>. Thread: any.
std::string BusDirectoryPath();

// Checks with lstat that path is a directory (not a symbolic link) owned by the effective user
// with no group or other permission bits. On failure reason says which path is wrong and why, as
// one line: "virtual USB bus /x is not private: it is a symbolic link". Thread: any.
bool CheckBusDirectory(const std::string& path, std::string& reason);

// Creates path with mode 0700 when it is missing (its parent must exist), then checks it.
bool PrepareBusDirectory(const std::string& path, std::string& reason);

// The class in registry form, upper-case hex with braces.
std::string FormatClass(const GUID& interfaceClass);
// Reads a class in registry form (exactly kClassTextSize characters, either case of hex).
bool ParseClass(const char* text, std::size_t size, GUID& interfaceClass);

bool IsValidDeviceName(const std::string& name);

// The socket's file name, {CLASS-GUID}#NAME; empty when the name is not valid.
std::string SocketName(const GUID& interfaceClass, const std::string& name);
// Splits a directory entry into its class and name; false for every entry that is not a device
// socket name (names beginning with '.', other forms).
bool ParseSocketName(const std::string& entry, GUID& interfaceClass, std::string& name);

// directory/entry when it fits in a socket address; false (and path empty) when it is too long.
bool SocketPath(const std::string& directory, const std::string& entry, std::string& path);

} // namespace VirtualBus
