/*
 * Chooses and checks the directory of the virtual bus, and converts between a device's interface
 * class and name and the file name of its socket. The path from BusDirectoryPath is accepted by
 * PrepareBusDirectory or CheckBusDirectory only if it is a real directory, owned by the effective
 * user and closed to group and others. SocketName builds an entry that SocketPath joins to that
 * directory, and ParseSocketName turns an entry back into class and name. No state is kept between
 * calls.
 */
#include "platform/bus/BusDirectory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace VirtualBus {

namespace {

// A variable set to an empty string counts as unset, so the caller moves on to its next choice.
const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Why the directory's status makes it unusable; empty when it is fine.
std::string StatusProblem(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) {
        return "it is a symbolic link";
    }
    if (!S_ISDIR(status.st_mode)) {
        return "it is not a directory";
    }
    if (status.st_uid != geteuid()) {
        return "it is owned by user " + std::to_string(status.st_uid) + ", not by user " +
               std::to_string(geteuid());
    }
    // 077 covers every group and other permission bit: 0750 leaves 050 and is refused, 0700 leaves
    // 0 and passes.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("its mode ") + mode + " lets group or others in";
    }
    return {};
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

// The first variable is taken as the whole path, the second only as a parent. The fallback carries
// the user id, so users sharing /tmp get different paths, such as /tmp/vela-usb-1000.
std::string BusDirectoryPath() {
    if (const char* bus = Env("VELA_USB_BUS")) {
        return bus;
    }
    if (const char* runtime = Env("XDG_RUNTIME_DIR")) {
        return std::string(runtime) + "/vela-usb";
    }
    return "/tmp/vela-usb-" + std::to_string(geteuid());
}

bool CheckBusDirectory(const std::string& path, std::string& reason) {
    struct stat status {};
    std::string problem;
    // lstat does not follow a final symbolic link; with stat, StatusProblem would see the target
    // and its link test could never match.
    if (lstat(path.c_str(), &status) != 0) {
        problem = std::string("it cannot be examined: ") + std::strerror(errno);
    } else {
        problem = StatusProblem(status);
    }
    if (problem.empty()) {
        reason.clear();
        return true;
    }
    reason = "virtual USB bus " + path + " is not private: " + problem;
    return false;
}

bool PrepareBusDirectory(const std::string& path, std::string& reason) {
    // An existing entry is no error here, but it may be of any type, owner or mode, so the check
    // below still decides. Missing parents are not created.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = "virtual USB bus " + path + " cannot be created: " + std::strerror(errno);
        return false;
    }
    return CheckBusDirectory(path, reason);
}

std::string FormatClass(const GUID& c) {
    char text[kClassTextSize + 1];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(c.Data1), c.Data2, c.Data3, c.Data4[0], c.Data4[1],
                  c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
    return text;
}

// The text needs no terminator, since the size is tested before any index. interfaceClass is
// written only on success.
bool ParseClass(const char* text, std::size_t size, GUID& interfaceClass) {
    // Positions of the hex digits' groups: 8-4-4-4-12 between braces and dashes.
    if (size != kClassTextSize || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-') {
        return false;
    }
    std::uint8_t bytes[16];
    std::size_t at = 1;
    for (std::uint8_t& byte : bytes) {
        // Four bytes after position 1, at is 9, a dash, and moves to 10; the same happens at 14,
        // 19 and 24. A dash elsewhere fails in HexValue.
        if (text[at] == '-') {
            ++at;
        }
        const int high = HexValue(text[at]);
        const int low = HexValue(text[at + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        byte = static_cast<std::uint8_t>(high << 4 | low);
        at += 2;
    }
    // The digits run from the most significant byte, so 12345678 gives 0x12345678 whatever the
    // host's byte order.
    interfaceClass.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
                           static_cast<std::uint32_t>(bytes[1]) << 16 |
                           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    interfaceClass.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    interfaceClass.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(interfaceClass.Data4, bytes + 8, 8);
    return true;
}

bool IsValidDeviceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxDeviceName) {
        return false;
    }
    for (char c : name) {
        if (!IsNameChar(c)) {
            return false;
        }
    }
    return true;
}

// An invalid name gives an empty string, which the caller must test for because SocketPath does
// not.
std::string SocketName(const GUID& interfaceClass, const std::string& name) {
    if (!IsValidDeviceName(name)) {
        return {};
    }
    return FormatClass(interfaceClass) + "#" + name;
}

bool ParseSocketName(const std::string& entry, GUID& interfaceClass, std::string& name) {
    if (entry.size() < kClassTextSize + 2 || entry[kClassTextSize] != '#') {
        return false;
    }
    GUID parsed{};
    std::string rest = entry.substr(kClassTextSize + 1);
    // ParseClass also takes lower-case digits, but FormatClass writes upper case, so the
    // comparison leaves each device one valid spelling.
    if (!ParseClass(entry.data(), kClassTextSize, parsed) || !IsValidDeviceName(rest) ||
        SocketName(parsed, rest) != entry) {
        return false;
    }
    interfaceClass = parsed;
    name = std::move(rest);
    return true;
}

bool SocketPath(const std::string& directory, const std::string& entry, std::string& path) {
    path = directory + "/" + entry;
    if (path.size() > kMaxSocketPath) {
        path.clear();
        return false;
    }
    return true;
}

} // namespace VirtualBus
