// Unplugged at every step: the instrument process dies in each state of the update engine and on
// each request of the transfer and display clients, the way a pulled cable with a crashed driver
// looks; it comes back as it would after that step, and the update runs again to success.
//
// StartingTransfer has no row: the engine passes it inside the handler of the protocols' reply,
// with no request outstanding, so nothing can die in it.
#include "tests/app/WindowBusFixture.h"
#include "usbport/PortUSBEvent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Holm::Port::EVT_PORT_USB_CONNECTED;
using namespace VelaTest;

struct SKillCase {
    std::string name;
    std::vector<std::string> options; // of the instrument that dies, e.g. the request it dies on
    bool afterUpdatePressed;
    // The status text after which the test ends the process; empty: it dies on its --kill request.
    std::string killWhen;
    std::vector<std::string> shownBefore; // every text up to the death
    // The texts the death may bring, of which exactly one shows; none: nothing new shows.
    std::vector<std::string> onDeath;
    std::string restartOs; // what it has when it comes back
    // What the window shows once it is back; empty: the update goes on by itself to success.
    std::string statusOnReturn;
    // The instrument's event line after which the test ends its time away at once (see
    // kAwayUntilFreed); empty: none.
    std::string freeOn;
};

void PrintTo(const SKillCase& kill, std::ostream* os) {
    *os << kill.name;
}

class KillTest : public WindowBusTest, public testing::WithParamInterface<SKillCase> {
protected:
    // Ends the instrument at the row's step and waits until the window has taken in its end.
    void KillAtStep(CDeviceProcess& instrument) {
        const SKillCase& kill = GetParam();
        if (kill.afterUpdatePressed) {
            ASSERT_TRUE(AwaitStatus(kOlderOs));
            Press(button);
        }
        if (!kill.freeOn.empty()) {
            ASSERT_TRUE(Await(
                [&] { return instrument.ErrorOutput().find(kill.freeOn) != std::string::npos; }));
            instrument.Free();
        }
        if (!kill.killWhen.empty()) {
            ASSERT_TRUE(AwaitStatus(kill.killWhen)) << StatusLine(frame);
        } else {
            ASSERT_TRUE(Await(
                [&] { return instrument.ErrorOutput().find("killed") != std::string::npos; }));
        }
        instrument.Kill();
        if (!kill.onDeath.empty()) {
            ASSERT_TRUE(Await([&] {
                return std::count(kill.onDeath.begin(), kill.onDeath.end(), StatusLine(frame)) > 0;
            })) << StatusLine(frame);
        }
    }
};

TEST_P(KillTest, TheUpdateRunsAgainToSuccess) {
    const SKillCase& kill = GetParam();
    std::vector<std::string> options = kill.options;
    options.push_back("--events");
    CDeviceProcess& instrument = Plug("sonet", options);
    ASSERT_NO_FATAL_FAILURE(KillAtStep(instrument));
    const std::vector<std::string> untilGone = shown.texts;
    std::vector<testing::Matcher<std::string>> expected(kill.shownBefore.begin(),
                                                        kill.shownBefore.end());
    if (!kill.onDeath.empty()) {
        expected.push_back(testing::AnyOfArray(kill.onDeath));
    }
    EXPECT_THAT(untilGone, testing::ElementsAreArray(expected));
    if (CountFailures(untilGone) != 0) {
        EXPECT_FALSE(button->IsEnabled());
    }

    const int connects = events.counts[EVT_PORT_USB_CONNECTED];
    Plug("sonet", {"--os", kill.restartOs});
    ASSERT_TRUE(AwaitEvents(EVT_PORT_USB_CONNECTED, connects + 1));
    if (kill.statusOnReturn.empty()) {
        EXPECT_TRUE(AwaitStatus(kSuccess)) << StatusLine(frame);
    } else {
        ASSERT_TRUE(AwaitStatus(kill.statusOnReturn)) << StatusLine(frame);
        UpdateToSuccess();
    }
    EXPECT_EQ(CountFailures(shown.texts), CountFailures(untilGone))
        << testing::PrintToString(shown.texts);
}

// Dies on the request; one of the lost texts shows.
SKillCase DiesOn(const char* name, const char* request, bool afterUpdatePressed,
                 std::vector<std::string> shownBefore, std::vector<std::string> lost,
                 const std::string& restartOs) {
    return SKillCase{name,      {"--kill", request},     afterUpdatePressed,
                     {},        std::move(shownBefore),  std::move(lost),
                     restartOs, StatusWithOs(restartOs), ""};
}

// Dies on the request while the engine waits for the instrument to leave for a reboot: the death is
// that leave, and the update goes on by itself once the instrument is back.
SKillCase LeavesOn(const char* name, const char* request, std::vector<std::string> shownBefore,
                   const char* leaveText, const std::string& restartOs) {
    return SKillCase{name,        {"--kill", request}, true, {}, std::move(shownBefore),
                     {leaveText}, restartOs,           "",   ""};
}

// Ended by the test once the last of the texts shows, with no request outstanding.
SKillCase EndedAfter(const char* name, std::vector<std::string> options, bool afterUpdatePressed,
                     std::vector<std::string> shownBefore, std::vector<std::string> onDeath,
                     const std::string& restartOs, std::string statusOnReturn) {
    const std::string last = shownBefore.back();
    return SKillCase{name,      std::move(options),        afterUpdatePressed,
                     last,      std::move(shownBefore),    std::move(onDeath),
                     restartOs, std::move(statusOnReturn), ""};
}

// The row, with the instrument let back once it has logged the line.
SKillCase FreedAfter(SKillCase kill, const char* line) {
    kill.freeOn = line;
    return kill;
}

std::vector<std::string> Then(std::vector<std::string> texts, const char* next) {
    texts.push_back(next);
    return texts;
}

const char* const kEraseRefused = "ERROR: Instrument could not erase its flash (result 1).";

// Once it has rebooted into the update program it comes back there, with no operating system (it
// may have erased it), and with the new one once the image is in. A display request that gets no
// reply (a text, a progress value) is lost like the others: its write fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, KillTest,
    testing::Values(
        EndedAfter("Idle", {}, false, TextsUpTo(kOlderOs), {kConnectPrompt}, "older", kOlderOs),
        // An erase the instrument refuses, then it is pulled: nothing adds to the failure.
        EndedAfter("Failed", {"--fail", "it.ReqErase"}, true,
                   Then(TextsUpTo(kErasing), kEraseRefused), {}, "none", kNoOs),
        DiesOn("AwaitOsVersion", "ctrl.QryVersionSpec", false, TextsUpTo(kConnectPrompt),
               {kLostContact}, "older"),
        DiesOn("AwaitBootVersion", "ctrl.QryVersionSpec:2", false, TextsUpTo(kConnectPrompt),
               {kLostContact}, "older"),
        DiesOn("AwaitVersion", "ctrl.QryVersion", true, TextsUpTo(kOlderOs), {kLostContact},
               "older"),
        LeavesOn("RebootingToUpdateMode", "ctrl.ReqReboot", TextsUpTo(kOlderOs), kRebooting,
                 "none"),
        // Gone while away rebooting: the tool just waits, and goes on when it is back.
        EndedAfter("WaitUpdateModeReconnect", kAwayUntilFreed, true, TextsUpTo(kRebooting), {},
                   "none", ""),
        DiesOn("AwaitProtocols", "ctrl.QryProtocol", true, TextsUpTo(kRebooting), {kLostContact},
               "none"),
        DiesOn("DisplayWaitInfo", "ui.QryInfo", true, TextsUpTo(kRebooting), {kLostContact},
               "none"),
        DiesOn("DisplayWaitBegin", "ui.ReqBegin", true, TextsUpTo(kRebooting), {kLostContact},
               "none"),
        DiesOn("TransferWaitInfo", "it.QryInfo", true, TextsUpTo(kRebooting), {kLostContact},
               "none"),
        // The display's text and progress get no reply: the first erase follows at once, before
        // the death is heard of.
        DiesOn("TransferEraseTextShown", "ui.ReqText", true, TextsUpTo(kErasing), {kLostContact},
               "none"),
        DiesOn("TransferEraseStart", "ui.ReqProgress", true, TextsUpTo(kErasing), {kLostContact},
               "none"),
        DiesOn("TransferWaitErase", "it.ReqErase:2", true, TextsUpTo(kErasing), {kLostContact},
               "none"),
        DiesOn("TransferWaitBegin", "it.ReqXfrBegin", true, TextsUpTo(kSending), {kLostContact},
               "none"),
        DiesOn("TransferWaitData", "it.ReqXfrData:7", true, TextsUpTo(kSending), {kLostContact},
               "none"),
        DiesOn("TransferWaitEnd", "it.ReqXfrEnd", true, TextsUpTo(kSending), {kLostContact},
               "none"),
        // The image is in, but the display still had it when the instrument went.
        DiesOn("DisplayWaitEnd", "ui.ReqEnd", true, TextsUpTo(kSending), {kLostContact}, "current"),
        LeavesOn("Restarting", "ctrl.ReqReboot:2", TextsUpTo(kRestarting), kWaitingForRestart,
                 "current"),
        FreedAfter(EndedAfter("WaitRestartReconnect", kAwayUntilFreed, true,
                              TextsUpTo(kWaitingForRestart), {}, "current", ""),
                   "reboot into the update program")),
    [](const testing::TestParamInfo<SKillCase>& info) { return info.param.name; });

} // namespace

namespace {

using namespace VelaTest;

// The bus ends the tool's connection after a broken record while the instrument stays listed, as a
// device can do: the end is taken as the instrument's removal, the instrument is identified and
// opened again, and the update then runs on that same instrument to success.
struct SConnectionEndCase {
    std::string name;
    std::string brokenOn; // the request whose write the instrument answers with a broken record
    bool afterUpdatePressed;
    std::vector<std::string> shownBefore; // every text up to the end of the connection
    std::string foundAgain;               // the status once the instrument is found again
};

void PrintTo(const SConnectionEndCase& end, std::ostream* os) {
    *os << end.name;
}

class ConnectionEndTest : public WindowBusTest,
                          public testing::WithParamInterface<SConnectionEndCase> {};

size_t CountLines(const std::string& output, const std::string& start) {
    size_t count = 0;
    for (size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1)) {
        ++count;
    }
    return count;
}

TEST_P(ConnectionEndTest, TheInstrumentIsFoundAgainAndUpdated) {
    const SConnectionEndCase& end = GetParam();
    CDeviceProcess& instrument = Plug("sonet", {"--garbage", end.brokenOn, "--events"});
    if (end.afterUpdatePressed) {
        ASSERT_TRUE(AwaitStatus(kOlderOs));
        Press(button);
    }
    ASSERT_TRUE(
        Await([&] { return instrument.ErrorOutput().find("garbage:") != std::string::npos; }));
    ASSERT_TRUE(AwaitStatus(end.foundAgain)) << StatusLine(frame);
    std::vector<std::string> expected = end.shownBefore;
    expected.push_back(kLostContact);
    expected.push_back(end.foundAgain);
    EXPECT_EQ(shown.texts, expected);
    EXPECT_EQ(ExecutionState(), ES_CONTINUOUS);

    UpdateToSuccess();
    const std::string events = instrument.ErrorOutput();
    EXPECT_EQ(CountLines(events, "flash written"), 1u) << events;
    const size_t lastRunning = events.rfind("running ");
    ASSERT_NE(lastRunning, std::string::npos) << events;
    const std::string updated = "running the operating system v1.20 build 226";
    EXPECT_EQ(events.substr(lastRunning, updated.size()), updated) << events.substr(lastRunning);
    EXPECT_EQ(CountFailures(shown.texts), 1u) << testing::PrintToString(shown.texts);
}

// The connect queries are the only requests of an idle tool: the first row ends the connection on
// the second of them, before any update; the other in the middle of the image data.
INSTANTIATE_TEST_SUITE_P(
    StaysListed, ConnectionEndTest,
    testing::Values(SConnectionEndCase{"Idle", "ctrl.QryVersionSpec:2", false,
                                       TextsUpTo(kConnectPrompt), kOlderOs},
                    // Its update program, too, reports the operating system it had.
                    SConnectionEndCase{"MidTransfer", "it.ReqXfrData:3", true, TextsUpTo(kSending),
                                       kOlderOs}),
    [](const testing::TestParamInfo<SConnectionEndCase>& info) { return info.param.name; });

} // namespace
