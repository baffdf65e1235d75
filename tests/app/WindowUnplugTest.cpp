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
    return SKillCase{name,      {"--kill", request},    afterUpdatePressed,
                     {},        std::move(shownBefore), std::move(lost),
                     restartOs, StatusWithOs(restartOs)};
}

// Ended by the test once the last of the texts shows, with no request outstanding.
SKillCase EndedAfter(const char* name, std::vector<std::string> options, bool afterUpdatePressed,
                     std::vector<std::string> shownBefore, std::vector<std::string> onDeath,
                     const std::string& restartOs, std::string statusOnReturn) {
    const std::string last = shownBefore.back();
    return SKillCase{name,      std::move(options),       afterUpdatePressed,
                     last,      std::move(shownBefore),   std::move(onDeath),
                     restartOs, std::move(statusOnReturn)};
}

std::vector<std::string> Then(std::vector<std::string> texts, const char* next) {
    texts.push_back(next);
    return texts;
}

const char* const kEngine = "CtrlProtocol";
const char* const kTransfer = "CITProtocol";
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
               LostOnAnyPipe(kEngine), "older"),
        DiesOn("AwaitBootVersion", "ctrl.QryVersionSpec:2", false, TextsUpTo(kConnectPrompt),
               LostOnAnyPipe(kEngine), "older"),
        DiesOn("AwaitVersion", "ctrl.QryVersion", true, TextsUpTo(kOlderOs), LostOnAnyPipe(kEngine),
               "older"),
        DiesOn("RebootingToUpdateMode", "ctrl.ReqReboot", true, TextsUpTo(kOlderOs),
               LostOnWrite(kEngine), "older"),
        // Gone while away rebooting: the tool just waits, and goes on when it is back.
        EndedAfter("WaitUpdateModeReconnect", {"--reboot-ms", "5000"}, true, TextsUpTo(kRebooting),
                   {}, "none", ""),
        DiesOn("AwaitProtocols", "ctrl.QryProtocol", true, TextsUpTo(kRebooting),
               LostOnAnyPipe(kEngine), "none"),
        DiesOn("DisplayWaitInfo", "ui.QryInfo", true, TextsUpTo(kRebooting),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("DisplayWaitBegin", "ui.ReqBegin", true, TextsUpTo(kRebooting),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("TransferWaitInfo", "it.QryInfo", true, TextsUpTo(kRebooting),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("TransferEraseTextShown", "ui.ReqText", true, TextsUpTo(kRebooting),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("TransferEraseStart", "ui.ReqProgress", true, TextsUpTo(kRebooting),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("TransferWaitErase", "it.ReqErase:2", true, TextsUpTo(kErasing),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("TransferWaitBegin", "it.ReqXfrBegin", true, TextsUpTo(kSending),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("TransferWaitData", "it.ReqXfrData:7", true, TextsUpTo(kSending),
               LostOnAnyPipe(kTransfer), "none"),
        DiesOn("TransferWaitEnd", "it.ReqXfrEnd", true, TextsUpTo(kSending),
               LostOnAnyPipe(kTransfer), "none"),
        // The image is in: the display is given up and the engine goes on to the restart, whose
        // request cannot go.
        DiesOn("DisplayWaitEnd", "ui.ReqEnd", true, TextsUpTo(kSending), LostOnWrite(kEngine),
               "current"),
        DiesOn("Restarting", "ctrl.ReqReboot:2", true, TextsUpTo(kRestarting), LostOnWrite(kEngine),
               "current"),
        EndedAfter("WaitRestartReconnect", {"--reboot-ms", "5000"}, true,
                   TextsUpTo(kWaitingForRestart), {}, "current", "")),
    [](const testing::TestParamInfo<SKillCase>& info) { return info.param.name; });

} // namespace
