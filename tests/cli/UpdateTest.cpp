// The update command against vela-instrument processes on a private bus: one, several at once
// with one lost, interrupted, hung up on, and the history after each.
#include "history/HistoryFile.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/DeviceProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace VelaTest {
namespace {

constexpr const char* kCarried = "v1.20 build 226";

class UpdateTest : public testing::Test {
protected:
    CDeviceProcess& Plug(const std::string& name, const std::vector<std::string>& options = {}) {
        devices[name] = std::make_unique<CDeviceProcess>(bus, name, options);
        return *devices[name];
    }

    // The history's records by the bus name of their instrument, the newest for each.
    std::map<std::string, nlohmann::json> History() const {
        std::vector<nlohmann::json> records;
        std::string reason;
        EXPECT_TRUE(
            History::CHistoryFile(state.Path() + "/vela-os-update").ReadLast(0, records, reason))
            << reason;
        std::map<std::string, nlohmann::json> byName;
        for (const nlohmann::json& record : records) {
            const std::string path = record["instrument"]["path"];
            byName[path.substr(path.rfind('#') + 1)] = record;
        }
        return byName;
    }

    // Waits while the program runs until its output holds text.
    bool AwaitOutput(CCliProcess& process, const std::string& text,
                     std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (process.Output().find(text) == std::string::npos) {
            if (process.HasEnded() || std::chrono::steady_clock::now() > end) {
                return process.Output().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Waits until the instrument's event lines (--events) hold text count times.
    static bool AwaitLine(const CDeviceProcess& device, const std::string& text, size_t count = 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CountOf(device.ErrorOutput(), text) < count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Lets an instrument started with kAwayUntilFreed and --events come back from both reboots of
    // an update, each once it has begun.
    static void LetRebootsEnd(CDeviceProcess& device) {
        for (size_t reboot = 1; reboot <= 2; ++reboot) {
            ASSERT_TRUE(AwaitLine(device, "reboot into", reboot)) << device.ErrorOutput();
            device.Free();
        }
    }

    static size_t CountOf(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    CTempBus bus;
    CStateHome state;
    std::map<std::string, std::unique_ptr<CDeviceProcess>> devices;
};

std::vector<std::string> WithEvents(std::vector<std::string> options) {
    options.push_back("--events");
    return options;
}

TEST_F(UpdateTest, TheOnlyInstrumentIsUpdatedWithoutNamingIt) {
    Plug("solo");
    const SCliRun run = RunCli({"update"}, state);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(": Sending update...\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("succeeded: now on ") + kCarried), std::string::npos)
        << run.out;
    const nlohmann::json record = History().at("solo");
    EXPECT_EQ(record["outcome"], "succeeded");
    EXPECT_EQ(record["before"]["version"], 118);
    EXPECT_EQ(record["after"]["build"], 226);
    EXPECT_EQ(record["program"], "vela-os-update-cli");
}

// Four at once, one of them lost in the middle of its transfer, and one already up to date: the
// other three succeed, the lost one is named as failed, and update finishes it afterwards.
TEST_F(UpdateTest, AllAtOnceGoOnWhenOneIsLostAndUpdateFinishesItAfterwards) {
    for (const char* name : {"s1", "s2", "s3"}) {
        Plug(name);
    }
    Plug("lost", {"--kill", "it.ReqXfrData:3"});
    Plug("done", {"--os", "current"});

    const SCliRun run = RunCli({"update", "--all", "--json"}, state);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::vector<nlohmann::json> events;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_FALSE(events.empty());
    const nlohmann::json summary = events.back();
    EXPECT_EQ(summary["exitStatus"], 1);
    std::map<std::string, std::string> outcomes;
    for (const nlohmann::json& entry : summary["summary"]) {
        const std::string path = entry["instrument"]["path"];
        outcomes[path.substr(path.rfind('#') + 1)] = entry["outcome"];
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{"s1", "succeeded"},
                                                            {"s2", "succeeded"},
                                                            {"s3", "succeeded"},
                                                            {"lost", "failed"},
                                                            {"done", "up to date"}}));
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_TRUE(events[i].contains("instrument") && events[i].contains("stage") &&
                    events[i].contains("percent") && events[i].contains("outcome"))
            << events[i];
    }
    std::map<std::string, nlohmann::json> history = History();
    EXPECT_EQ(history.at("lost")["outcome"], "failed");
    EXPECT_FALSE(history.at("lost")["errors"].empty());
    EXPECT_EQ(history.at("done")["outcome"], "up to date");
    EXPECT_EQ(history.at("s2")["outcome"], "succeeded");

    // The lost instrument comes back in its update program, on the same port.
    const std::string path = devices.at("lost")->DevicePath();
    devices.at("lost").reset();
    // The killed one's socket is still there: the new one replaces it and attaches 600 ms later.
    const CDeviceProcess& back = Plug("lost", {"--os", "none", "--events"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (back.ErrorOutput().find(" attach ") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const SCliRun again = RunCli({"update", path}, state);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(History().at("lost")["outcome"], "succeeded");
}

// The seconds at the end of the instrument's last live line ("... 100%  m:ss"), -1 if none.
int LastElapsedSeconds(const std::string& output, const std::string& label) {
    const std::size_t line = output.rfind("\x1b[2K" + label + "  ");
    const std::size_t end = output.find('\n', line);
    const std::size_t colon = output.rfind(':', end);
    const std::size_t space = output.rfind(' ', colon);
    if (line == std::string::npos || end == std::string::npos || colon < line || space < line) {
        return -1;
    }
    return std::stoi(output.substr(space + 1, colon - space - 1)) * 60 +
           std::stoi(output.substr(colon + 1, end - colon - 1));
}

// Each line's clock stops at its instrument's outcome: "a" is done while "b" is still away in its
// first reboot, which ends once b's clock shows two seconds more than a's; a's last line keeps
// the time it took.
TEST_F(UpdateTest, LiveLinesAreRedrawnInPlaceOnATerminal) {
    Plug("a");
    CDeviceProcess& b = Plug("b", WithEvents(kAwayUntilFreed));
    CCliProcess process({"update", "--all"}, state, true);
    ASSERT_TRUE(AwaitOutput(process, "VS2-a  succeeded")) << process.Output();
    const int aDone = LastElapsedSeconds(process.Output(), "VS2-a");
    ASSERT_GE(aDone, 0) << process.Output();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LastElapsedSeconds(process.Output(), "VS2-b") < aDone + 2 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NO_FATAL_FAILURE(LetRebootsEnd(b));
    EXPECT_EQ(process.Wait(), 0) << process.Output() << process.ErrorOutput();
    const std::string output = process.Output();
    EXPECT_NE(output.find("\x1b[2A"), std::string::npos) << output;
    EXPECT_NE(output.find("\r\x1b[2K"), std::string::npos) << output;
    EXPECT_NE(output.find("[####################] 100%"), std::string::npos) << output;
    EXPECT_NE(output.find("Summary:"), std::string::npos) << output;
    EXPECT_EQ(LastElapsedSeconds(output, "VS2-a"), aDone) << output;
    EXPECT_GE(LastElapsedSeconds(output, "VS2-b"), aDone + 2) << output;
}

// The first Ctrl-C says what stopping means and the update goes on; the second ends the program
// and names the instrument left in its update program.
TEST_F(UpdateTest, CtrlCTwiceStopsAndNamesTheInstrumentLeftInItsUpdateProgram) {
    Plug("slow", kTransferEndHeldUntilFreed);
    CCliProcess process({"update"}, state);
    ASSERT_TRUE(AwaitOutput(process, "Sending update...")) << process.Output();
    process.Signal(SIGINT);
    ASSERT_TRUE(AwaitOutput(process, "press Ctrl-C again")) << process.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(process.HasEnded());
    process.Signal(SIGINT);
    EXPECT_EQ(process.Wait(), 1) << process.Output();
    const std::string output = process.Output();
    EXPECT_NE(output.find("Left in their update program:"), std::string::npos) << output;
    EXPECT_NE(output.find(devices.at("slow")->DevicePath()), std::string::npos) << output;
    EXPECT_NE(output.find("update again"), std::string::npos) << output;
    EXPECT_EQ(History().at("slow")["outcome"], "interrupted");
}

TEST_F(UpdateTest, SigtermStopsAtOnce) {
    Plug("slow", kTransferEndHeldUntilFreed);
    CCliProcess process({"update"}, state);
    ASSERT_TRUE(AwaitOutput(process, "Sending update...")) << process.Output();
    process.Signal(SIGTERM);
    EXPECT_EQ(process.Wait(), 1) << process.Output();
    EXPECT_EQ(History().at("slow")["outcome"], "interrupted");
}

// A dropped SSH session: the update goes on to its outcome, which the history keeps. The hang-up
// comes while the instrument is away in its first reboot.
TEST_F(UpdateTest, AHangUpLetsTheUpdateGoOnToItsOutcome) {
    CDeviceProcess& remote = Plug("remote", WithEvents(kAwayUntilFreed));
    CCliProcess process({"update"}, state);
    ASSERT_TRUE(AwaitOutput(process, "Rebooting to update mode...")) << process.Output();
    ASSERT_TRUE(AwaitLine(remote, "reboot into")) << remote.ErrorOutput();
    process.Signal(SIGHUP);
    ASSERT_NO_FATAL_FAILURE(LetRebootsEnd(remote));
    EXPECT_EQ(process.Wait(), 0) << process.Output();
    EXPECT_EQ(process.Output().find("Summary:"), std::string::npos) << process.Output();
    EXPECT_EQ(History().at("remote")["outcome"], "succeeded");
}

struct SRefusalCase {
    const char* name;
    std::function<std::vector<std::string>(UpdateTest&)> arguments;
    size_t instruments;
    std::string error;
};

void PrintTo(const SRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateRefusalTest : public UpdateTest, public testing::WithParamInterface<SRefusalCase> {};

// Nothing is updated and the status is 2; the error lists the instruments to choose from.
TEST_P(UpdateRefusalTest, RefusesAndListsTheInstruments) {
    // Serials need not be unique: these instruments share one.
    for (size_t i = 0; i < GetParam().instruments; ++i) {
        Plug("i" + std::to_string(i), {"--serial", "VS2-000001"});
    }
    const SCliRun run = RunCli(GetParam().arguments(*this), state);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
    for (const auto& [name, device] : devices) {
        EXPECT_NE(run.err.find(device->DevicePath()), std::string::npos) << run.err;
    }
    EXPECT_TRUE(History().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Choices, UpdateRefusalTest,
    testing::Values(SRefusalCase{"AmbiguousSerial",
                                 [](UpdateTest&) {
                                     return std::vector<std::string>{"update", "VS2-000001"};
                                 },
                                 2, "names 2 instruments"},
                    SRefusalCase{"SeveralWithoutAName",
                                 [](UpdateTest&) { return std::vector<std::string>{"update"}; }, 2,
                                 "several Vela Sonet 2"},
                    SRefusalCase{"None",
                                 [](UpdateTest&) { return std::vector<std::string>{"update"}; }, 0,
                                 "no Vela Sonet 2 found"}));

} // namespace
} // namespace VelaTest
