// vela-cab: builds, inspects and verifies firmware containers.
//
//   vela-cab build DESCRIPTION OUT   lays out the container described and writes it to OUT
//   vela-cab inspect FILE            shows the container's directory, images and checksums
//   vela-cab verify FILE             checks the container as the instrument does
//
// Exit status: 0 on success, 1 for bad input or a container that does not validate, 2 for a
// wrong command line.
#include "tools/cab/Builder.h"
#include "tools/cab/Description.h"
#include "tools/cab/FileBytes.h"
#include "tools/cab/Report.h"
#include "tools/cab/Verifier.h"

#include <exception>
#include <iostream>
#include <string>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

int Fail(const std::string& message) {
    std::cerr << "vela-cab: " << message << "\n";
    return kFailure;
}

int Usage() {
    std::cerr << "usage: vela-cab build DESCRIPTION OUT\n"
                 "       vela-cab inspect FILE\n"
                 "       vela-cab verify FILE\n";
    return kUsage;
}

// A container that does not validate is never written, so a build cannot ship a broken one.
int Build(const std::string& descriptionPath, const std::string& outPath) {
    const std::vector<std::uint8_t> container =
        CabTool::BuildContainer(CabTool::ReadDescription(descriptionPath));
    const CabTool::SVerifyResult result =
        CabTool::VerifyContainer(container.data(), static_cast<std::uint32_t>(container.size()));
    if (!result.valid) {
        return Fail(descriptionPath +
                    " describes a container that does not validate: " + result.failure);
    }
    CabTool::WriteFileBytes(outPath, container);
    return kSuccess;
}

int Inspect(const std::string& path) {
    const std::vector<std::uint8_t> container = CabTool::ReadFileBytes(path);
    const CabTool::SVerifyResult result = CabTool::ReportContainer(
        container.data(), static_cast<std::uint32_t>(container.size()), std::cout);
    return result.valid ? kSuccess : kFailure;
}

int Verify(const std::string& path) {
    const std::vector<std::uint8_t> container = CabTool::ReadFileBytes(path);
    const CabTool::SVerifyResult result =
        CabTool::VerifyContainer(container.data(), static_cast<std::uint32_t>(container.size()));
    if (!result.valid) {
        return Fail(path + " does not validate: " + result.failure);
    }
    std::cout << path << ": valid\n";
    return kSuccess;
}

int Run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "build" && argc == 4) {
        return Build(argv[2], argv[3]);
    }
    if (command == "inspect" && argc == 3) {
        return Inspect(argv[2]);
    }
    if (command == "verify" && argc == 3) {
        return Verify(argv[2]);
    }
    return Usage();
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
