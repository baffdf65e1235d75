// Every request the tool sends, met by a fault of the instrument: its reply dropped, its reply with
// a broken CRC, or its write answered with a bus record the host cannot read (the host then ends
// the connection, and the instrument, still listed, is found again). Each ends in one clear text,
// never a hang nor a false success, and the instrument plugged in again is updated to success.
//
// Requests that get no reply (the reboots, the display's texts and progress values) have no reply
// to drop or break: only the garbage fault applies to them. A dropped reply waits out the tool's
// reply time-out, so each request has one such row, the first of its kind; the row shortens the
// time-out until its outcome shows, and the tool then updates with the full one.
#include "port/TimeoutHandler.h"
#include "tests/app/WindowBusFixture.h"
#include "tests/support/ScopedVariable.h"
#include "usbport/PortUSBEvent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Holm::Port::EVT_PORT_USB_CONNECTED;
using Holm::Port::EVT_PORT_USB_DISCONNECTED;
using namespace VelaTest;

// Longer than the tool's reply time-out, which a dropped reply waits out.
constexpr auto kOutcomeTime = std::chrono::seconds(30);
// The reply time-out of the dropped rows: far longer than any reply takes on a busy machine.
constexpr const char* kShortReplyTimeoutMs = "3000";
constexpr const char* kTimeout = "ERROR: Timeout: No reply from synth";
constexpr const char* kDisplayWait = "Waiting for the instrument's display...";

std::string BrokenCrcText(const char* client) {
    return std::string(client) + "::OnError 2 (Message CRC error)";
}

enum EFault { Dropped, BrokenCrc, Garbage };
const char* const kFaultOptions[] = {"--drop", "--corrupt-crc", "--garbage"};
const char* const kFaultNames[] = {"Dropped", "BrokenCrc", "Garbage"};

struct SFaultCase {
    std::string name;
    EFault fault;
    std::string request;
    bool afterUpdatePressed;
    std::vector<std::string> shownBefore;
    std::vector<std::string> outcomes; // the one text that ends it is one of these
    // A text the window shows by itself after a failure: the instrument restarted anyway.
    std::string afterOutcome;
    std::string restartOs; // what it has when plugged in again after a failure
    std::string statusOnReturn;
};

void PrintTo(const SFaultCase& fault, std::ostream* os) {
    *os << fault.name;
}

class FaultTest : public WindowBusTest, public testing::WithParamInterface<SFaultCase> {
protected:
    bool AwaitOutcome() {
        return Await(
            [&] {
                const std::string status = StatusLine(frame);
                return IsFailureText(status) || status == kSuccess;
            },
            kOutcomeTime);
    }

    // Unplugs the failed instrument and plugs in one as it would be after the step.
    void PlugInAgain(CDeviceProcess& failed) {
        const int disconnects = events.counts[EVT_PORT_USB_DISCONNECTED];
        failed.Unplug();
        ASSERT_TRUE(AwaitEvents(EVT_PORT_USB_DISCONNECTED, disconnects + 1));
        const int connects = events.counts[EVT_PORT_USB_CONNECTED];
        Plug("sonet", {"--os", GetParam().restartOs});
        ASSERT_TRUE(AwaitEvents(EVT_PORT_USB_CONNECTED, connects + 1));
        ASSERT_TRUE(AwaitStatus(GetParam().statusOnReturn)) << StatusLine(frame);
    }
};

TEST_P(FaultTest, OneClearOutcomeThenTheUpdateRunsToSuccess) {
    const SFaultCase& fault = GetParam();
    std::optional<CScopedVariable> shortReplyTimeout;
    if (fault.fault == Dropped) {
        shortReplyTimeout.emplace(Holm::Port::kReplyTimeoutVariable, kShortReplyTimeoutMs);
    }
    CDeviceProcess& instrument =
        Plug("sonet", {kFaultOptions[fault.fault], fault.request, "--events"});
    if (fault.afterUpdatePressed) {
        ASSERT_TRUE(AwaitStatus(kOlderOs));
        Press(button);
        EXPECT_EQ(ExecutionState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    }
    ASSERT_TRUE(AwaitOutcome()) << StatusLine(frame);
    // Whatever the outcome, the system may sleep again.
    EXPECT_EQ(ExecutionState(), ES_CONTINUOUS);
    shortReplyTimeout.reset();
    std::vector<testing::Matcher<std::string>> expected(fault.shownBefore.begin(),
                                                        fault.shownBefore.end());
    expected.push_back(testing::AnyOfArray(fault.outcomes));
    EXPECT_THAT(shown.texts, testing::ElementsAreArray(expected));
    if (StatusLine(frame) == kSuccess) {
        // The display was given up after its time-out: the update went on without it, and the
        // instrument runs the new operating system.
        EXPECT_NE(instrument.ErrorOutput().find("v1.20 build 226"), std::string::npos);
        return;
    }
    EXPECT_FALSE(button->IsEnabled());
    if (!fault.afterOutcome.empty()) {
        ASSERT_TRUE(AwaitStatus(fault.afterOutcome)) << StatusLine(frame);
    }
    PlugInAgain(instrument);
    UpdateToSuccess();
    EXPECT_EQ(CountFailures(shown.texts), 1u) << testing::PrintToString(shown.texts);
}

// A step of the update: its request, the texts shown before it goes out, and what the instrument
// has after it when it took the request and when the request never reached it.
struct SStep {
    const char* name;
    const char* request;
    bool afterUpdatePressed;
    std::vector<std::string> shownBefore;
    const char* osIfTaken;
    const char* osIfLost;
};

SFaultCase Cell(const SStep& step, EFault fault, std::vector<std::string> outcomes,
                std::string afterOutcome = {}, std::vector<std::string> shownBefore = {}) {
    const std::string os = fault == Garbage ? step.osIfLost : step.osIfTaken;
    return SFaultCase{std::string(step.name) + "_" + kFaultNames[fault],
                      fault,
                      step.request,
                      step.afterUpdatePressed,
                      shownBefore.empty() ? step.shownBefore : std::move(shownBefore),
                      std::move(outcomes),
                      std::move(afterOutcome),
                      os,
                      StatusWithOs(os)};
}

// The connection ends in the middle of the sequence: the instrument, found again, is queried
// afresh. Its update program, too, reports the operating system it had before the update.
SFaultCase ConnectionEnded(const SStep& step) {
    return Cell(step, Garbage, {kLostContact}, kOlderOs);
}

// The display's reply is waited for, then the display given up: the update succeeds without it.
// While a lost reply is waited for, the window says so after the step's last text.
SFaultCase DisplayGivenUp(const SStep& step, EFault fault) {
    SFaultCase cell = Cell(step, fault, {kSuccess});
    cell.shownBefore = TextsUpTo(kWaitingForRestart);
    if (fault == Dropped) {
        const auto last =
            std::find(cell.shownBefore.begin(), cell.shownBefore.end(), step.shownBefore.back());
        cell.shownBefore.insert(last + 1, kDisplayWait);
    }
    return cell;
}

const SStep kOsVersion{
    "OsVersion", "ctrl.QryVersionSpec", false, TextsUpTo(kConnectPrompt), "older", "older"};
const SStep kBootVersion{
    "BootVersion", "ctrl.QryVersionSpec:2", false, TextsUpTo(kConnectPrompt), "older", "older"};
const SStep kVersion{"Version", "ctrl.QryVersion", true, TextsUpTo(kOlderOs), "older", "older"};
const SStep kRebootToUpdate{"RebootToUpdate",    "ctrl.ReqReboot", true,
                            TextsUpTo(kOlderOs), "none",           "older"};
const SStep kProtocols{"Protocols", "ctrl.QryProtocol", true, TextsUpTo(kRebooting), "none",
                       "none"};
const SStep kDisplayInfo{"DisplayInfo", "ui.QryInfo", true, TextsUpTo(kRebooting), "none", "none"};
const SStep kDisplayBegin{"DisplayBegin",        "ui.ReqBegin", true,
                          TextsUpTo(kRebooting), "none",        "none"};
// No reply is awaited for the display's text and progress: the first erase request follows at once,
// before the end of the connection is heard of.
const SStep kDisplayText{"DisplayText", "ui.ReqText", true, TextsUpTo(kErasing), "none", "none"};
const SStep kDisplayProgress{"DisplayProgress",   "ui.ReqProgress", true,
                             TextsUpTo(kErasing), "none",           "none"};
const SStep kTargetInfo{"TargetInfo", "it.QryInfo", true, TextsUpTo(kRebooting), "none", "none"};
const SStep kErase{"Erase", "it.ReqErase", true, TextsUpTo(kErasing), "none", "none"};
const SStep kTransferBegin{"TransferBegin",     "it.ReqXfrBegin", true,
                           TextsUpTo(kSending), "none",           "none"};
const SStep kTransferData{"TransferData",      "it.ReqXfrData", true,
                          TextsUpTo(kSending), "none",          "none"};
// The image is in once the end is taken.
const SStep kTransferEnd{"TransferEnd",       "it.ReqXfrEnd", true,
                         TextsUpTo(kSending), "current",      "none"};
const SStep kDisplayEnd{"DisplayEnd", "ui.ReqEnd", true, TextsUpTo(kSending), "current", "current"};
const SStep kRebootToRestart{"RebootToRestart",      "ctrl.ReqReboot:2", true,
                             TextsUpTo(kRestarting), "current",          "current"};

const char* const kEngine = "CtrlProtocol";
const char* const kTransfer = "CITProtocol";
const char* const kStillInOs = "ERROR: Synth is still not in update mode after reboot.";
const char* const kNotRestarted =
    "ERROR: Update seems to have failed. Vela Sonet 2 has version 38, build 56";

INSTANTIATE_TEST_SUITE_P(
    Requests, FaultTest,
    testing::Values(
        Cell(kOsVersion, Dropped, {kTimeout}),
        Cell(kOsVersion, BrokenCrc, {BrokenCrcText(kEngine)}), ConnectionEnded(kOsVersion),
        Cell(kBootVersion, BrokenCrc, {BrokenCrcText(kEngine)}), ConnectionEnded(kBootVersion),
        Cell(kVersion, Dropped, {kTimeout}), Cell(kVersion, BrokenCrc, {BrokenCrcText(kEngine)}),
        ConnectionEnded(kVersion),
        // The request never reached it: leaving is the reboot's, and it comes back unchanged.
        Cell(kRebootToUpdate, Garbage, {kStillInOs}, {}, TextsUpTo(kRebooting)),
        Cell(kProtocols, Dropped, {kTimeout}),
        Cell(kProtocols, BrokenCrc, {BrokenCrcText(kEngine)}), ConnectionEnded(kProtocols),
        // The transfer waits for the display: a failure on the display's pipe is the transfer's.
        DisplayGivenUp(kDisplayInfo, Dropped),
        Cell(kDisplayInfo, BrokenCrc, {BrokenCrcText(kTransfer)}), ConnectionEnded(kDisplayInfo),
        DisplayGivenUp(kDisplayBegin, Dropped),
        Cell(kDisplayBegin, BrokenCrc, {BrokenCrcText(kTransfer)}), ConnectionEnded(kDisplayBegin),
        ConnectionEnded(kDisplayText), ConnectionEnded(kDisplayProgress),
        Cell(kTargetInfo, Dropped, {kTimeout}),
        Cell(kTargetInfo, BrokenCrc, {BrokenCrcText(kTransfer)}), ConnectionEnded(kTargetInfo),
        Cell(kErase, Dropped, {kTimeout}), Cell(kErase, BrokenCrc, {BrokenCrcText(kTransfer)}),
        ConnectionEnded(kErase), Cell(kTransferBegin, Dropped, {kTimeout}),
        Cell(kTransferBegin, BrokenCrc, {BrokenCrcText(kTransfer)}),
        ConnectionEnded(kTransferBegin), Cell(kTransferData, Dropped, {kTimeout}),
        Cell(kTransferData, BrokenCrc, {BrokenCrcText(kTransfer)}), ConnectionEnded(kTransferData),
        Cell(kTransferEnd, Dropped, {kTimeout}),
        Cell(kTransferEnd, BrokenCrc, {BrokenCrcText(kTransfer)}), ConnectionEnded(kTransferEnd),
        // The transfer is through: the display is given up and the engine goes on to the restart.
        DisplayGivenUp(kDisplayEnd, Dropped),
        // The broken reply reaches the engine after it has asked for the restart: the instrument
        // that comes back on the new system decides.
        DisplayGivenUp(kDisplayEnd, BrokenCrc), ConnectionEnded(kDisplayEnd),
        Cell(kRebootToRestart, Garbage, {kNotRestarted}, {}, TextsUpTo(kWaitingForRestart))),
    [](const testing::TestParamInfo<SFaultCase>& info) { return info.param.name; });

} // namespace
