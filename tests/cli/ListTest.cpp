// The list command against instruments on a private bus: one on an older OS, one busy, one in its
// update program, one on the carried OS, and a Vela Lumen.
#include "tests/cli/CliProcess.h"
#include "tests/support/DeviceProcess.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace VelaTest {
namespace {

// Puts the whole population on a bus of its own for each test, one process per device. The
// constructor body runs after all members are initialised, so the bus exists before the first
// device starts. devices is declared last and therefore destroyed first, which ends the processes
// before their bus goes.
class ListTest : public testing::Test {
protected:
    ListTest() {
        for (const auto& [name, options] : kPopulation) {
            devices.push_back(std::make_unique<CDeviceProcess>(bus, name, options));
        }
    }

    // Each device's listed entry by its bus name.
    std::map<std::string, nlohmann::json> ListedByName(const nlohmann::json& document) {
        std::map<std::string, nlohmann::json> byName;
        for (const nlohmann::json& entry : document["instruments"]) {
            const std::string path = entry["path"];
            // Takes what follows the last '#', so a path ending in "#older" is filed under
            // "older". A path without '#' would be filed whole, as npos + 1 is 0.
            byName[path.substr(path.rfind('#') + 1)] = entry;
        }
        return byName;
    }

    // The first part is the device's name on the bus, the second its options. The busy time of
    // 600000 ms is ten minutes, meant to outlast the test.
    const std::vector<std::pair<std::string, std::vector<std::string>>> kPopulation = {
        {"older", {}},
        {"busy", {"--busy-ms", "600000"}},
        {"updating", {"--os", "none"}},
        {"current", {"--os", "current"}},
        {"lumen", {"--product", "lumen"}},
    };
    CTempBus bus;
    CStateHome state;
    std::vector<std::unique_ptr<CDeviceProcess>> devices;
};

// What one listed entry should hold. The last three are JSON values so that they can also be null:
// differs is true, false, or null where no comparison is given.
struct SExpected {
    const char* state;
    nlohmann::json program;
    nlohmann::json version;
    nlohmann::json differs;
};

TEST_F(ListTest, JsonNamesEachDeviceWithItsProgramStateAndWhetherItDiffers) {
    const SCliRun run = RunCli({"list", "--json"}, state);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["carried"]["version"], 120);
    EXPECT_EQ(document["carried"]["build"], 226);
    const std::map<std::string, nlohmann::json> listed = ListedByName(document);
    const std::map<std::string, SExpected> expected = {
        {"older", {"ready", "operating system", 118, true}},
        {"busy", {"in use by another application", nullptr, nullptr, nullptr}},
        {"updating", {"ready", "update program", nlohmann::json(), true}},
        {"current", {"ready", "operating system", 120, false}},
        {"lumen", {"ready", "operating system", nlohmann::json(), nullptr}},
    };
    // Checked first, so that an additional device is noticed too; the loop below looks up only the
    // expected names.
    ASSERT_EQ(listed.size(), expected.size()) << run.out;
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        const nlohmann::json& entry = listed.at(name);
        EXPECT_EQ(entry["state"], want.state);
        EXPECT_EQ(entry["program"], want.program);
        // For a ready device with no expected version, such as "updating" or "lumen", the version
        // is left unchecked. For the busy one the condition holds through its state, so its
        // version must be null.
        if (!want.version.is_null() || std::string(want.state) != "ready") {
            EXPECT_EQ(entry["version"], want.version);
        }
        EXPECT_EQ(entry["differsFromCarried"], want.differs);
    }
    EXPECT_EQ(listed.at("lumen")["product"], "Vela Lumen");
    EXPECT_EQ(listed.at("older")["product"], "Vela Sonet 2");
    EXPECT_EQ(listed.at("older")["build"], 214);
}

TEST_F(ListTest, TheTableHasOneRowPerDeviceUnderItsHeading) {
    const SCliRun run = RunCli({"--bus", bus.Path(), "list"}, state);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // The heading and five devices make six lines. This has to stop the test if it fails, since
    // lines[0] is read next.
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0].rfind("PATH ", 0), 0u);
    // Finds a device's line by the end of its path. The space after the name keeps it from
    // matching a longer name. A missing device gives an empty string, in which every search below
    // fails.
    const auto row = [&](const std::string& name) {
        for (const std::string& line : lines) {
            if (line.find("#" + name + " ") != std::string::npos) {
                return line;
            }
        }
        return std::string();
    };
    EXPECT_NE(row("older").find("v1.18 build 214"), std::string::npos) << run.out;
    EXPECT_NE(row("older").find("differs"), std::string::npos) << run.out;
    EXPECT_NE(row("current").find("same"), std::string::npos) << run.out;
    EXPECT_NE(row("updating").find("update program"), std::string::npos) << run.out;
    EXPECT_NE(row("busy").find("in use by another application"), std::string::npos) << run.out;
    EXPECT_NE(row("lumen").find("Vela Lumen"), std::string::npos) << run.out;
    // The columns line up: every row's state column starts where the heading's does.
    const size_t stateColumn = lines[0].find("STATE");
    // The two names differ in length, "busy" having four letters and "older" five, so both states
    // start in the same column only if the paths are padded.
    EXPECT_EQ(row("busy").find("in use"), stateColumn) << run.out;
    EXPECT_EQ(row("older").find("ready"), stateColumn) << run.out;
}

// Does not use the fixture, because its constructor would put five devices on the bus.
TEST(ListEmptyTest, SaysSoWhenNoDeviceIsPresent) {
    const CTempBus bus;
    const CStateHome state;
    const SCliRun run = RunCli({"list"}, state);
    EXPECT_EQ(run.status, 0) << run.err;
    // Compared whole, so a table heading above the message would fail the test.
    EXPECT_EQ(run.out, "No instrument found.\n");
}

} // namespace
} // namespace VelaTest
