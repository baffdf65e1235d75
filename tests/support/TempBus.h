// A private virtual bus for one test: its own directory (mode 0700), named in VELA_USB_BUS while
// it exists and removed with whatever is left in it.
#pragma once

#include <string>

namespace VelaTest {

// A new empty directory (mode 0700) under the temporary directory, its name starting with prefix.
std::string MakeTempDirectory(const char* prefix);

class CTempBus {
public:
    CTempBus();
    ~CTempBus();
    CTempBus(const CTempBus&) = delete;
    CTempBus& operator=(const CTempBus&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace VelaTest
