// A folder of its own for one test, removed with everything in it when the test ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

class CTempFolder {
public:
    CTempFolder() {
        // mkdtemp replaces the six X in place, so the pattern must be a modifiable string, and it
        // holds the real path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "vela-cab-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        path = pattern;
    }
    ~CTempFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // The destructor of a copy would remove the folder while the other object still uses it.
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path / name; }

    std::filesystem::path Write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path / name, std::ios::binary) << text;
        return path / name;
    }

    std::filesystem::path Write(const std::string& name,
                                const std::vector<std::uint8_t>& bytes) const {
        // Building the string from a range keeps zero bytes.
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::filesystem::path path;
};
