/*
 * Makes unique temporary directories and ties one to the bus variable for an object's lifetime.
 */
#include "tests/support/TempBus.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace VelaTest {

std::string MakeTempDirectory(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    // Replaces the six X's in place, so pattern becomes the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    return pattern;
}

CTempBus::CTempBus() : m_path(MakeTempDirectory("vela-bus-")) {
    setenv("VELA_USB_BUS", m_path.c_str(), 1);
}

CTempBus::~CTempBus() {
    unsetenv("VELA_USB_BUS");
    std::error_code ignored;
    // The error_code overload keeps failures from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace VelaTest
