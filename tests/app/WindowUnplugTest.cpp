// Unplugged at every step: the instrument process dies in each state of the update engine and on
// each request of the transfer and display clients, the way a pulled cable with a crashed driver
// looks; it comes back as it would after that step, and the update runs again to success.
#include "tests/app/WindowBusFixture.h"
#include "usb/USBResult.h"
#include "usbport/PortUSBEvent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Holm::Port::EVT_PORT_USB_CONNECTED;
using Holm::USB::USB_INTERRUPT_READ_FAILED;
using Holm::USB::USB_READ_FAILED;
using Holm::USB::USB_WRITE_FAILED;
using namespace VelaTest;

// The connection ends with the request's write, the bulk read for its reply and the interrupt
// listener's read all outstanding: each fails on its own completion thread, and whichever the
// window hears of first is the one the client reports.
const std::vector<int32_t> kAnyPipe = {USB_READ_FAILED, USB_WRITE_FAILED,
                                       USB_INTERRUPT_READ_FAILED};
// While the engine waits for the instrument to leave for a reboot, failed reads are what leaving
// looks like and say nothing: only the write of the reboot request shows.
const std::vector<int32_t> kWriteOnly = {USB_WRITE_FAILED};

struct SKillCase {
    const char* name;
    std::vector<std::string> options; // of the instrument that dies, e.g. the request it dies on
    bool afterUpdatePressed;
    // The status text after which the test ends the process; null: it dies on its --kill request.
    const char* killWhen;
    std::vector<std::string> shownBefore; // every text up to the death
    // The client whose request was lost, and the pipes that may report it; null: none is lost.
    const char* lostBy;
    std::vector<int32_t> lostOn;
    const char* shownAfter; // the text the death brings when no request is lost; null: none
    const char* restartOs;  // what it has when it comes back
    // What the window shows once it is back; null: the update goes on by itself to success.
    const char* statusOnReturn;
};

void PrintTo(const SKillCase& kill, std::ostream* os) {
    *os << kill.name;
}

class KillTest : public WindowBusTest, public testing::WithParamInterface<SKillCase> {
protected:
    // Ends the instrument at the row's step and returns the texts shown until the window has
    // taken in its end.
    std::vector<std::string> KillAtStep(CDeviceProcess& instrument) {
        const SKillCase& kill = GetParam();
        if (kill.afterUpdatePressed) {
            EXPECT_TRUE(AwaitStatus(kOlderOs));
            Press(button);
        }
        if (kill.killWhen != nullptr) {
            EXPECT_TRUE(AwaitStatus(kill.killWhen)) << StatusLine(frame);
        } else {
            EXPECT_TRUE(Await(
                [&] { return instrument.ErrorOutput().find("killed") != std::string::npos; }));
        }
        instrument.Kill();
        if (kill.lostBy != nullptr) {
            const std::vector<std::string> lost = LostConnectionTexts(kill.lostBy, kill.lostOn);
            EXPECT_TRUE(Await([&] {
                return std::find(lost.begin(), lost.end(), StatusLine(frame)) != lost.end();
            })) << StatusLine(frame);
            EXPECT_FALSE(button->IsEnabled());
        } else if (kill.shownAfter != nullptr) {
            EXPECT_TRUE(AwaitStatus(kill.shownAfter)) << StatusLine(frame);
        }
        return shown.texts;
    }
};

TEST_P(KillTest, TheUpdateRunsAgainToSuccess) {
    const SKillCase& kill = GetParam();
    std::vector<std::string> options = kill.options;
    options.push_back("--events");
    CDeviceProcess& instrument = Plug("sonet", options);
    const std::vector<std::string> untilGone = KillAtStep(instrument);
    ASSERT_FALSE(HasFailure());
    const int connects = events.counts[EVT_PORT_USB_CONNECTED];

    ASSERT_GE(untilGone.size(), kill.shownBefore.size());
    EXPECT_EQ(
        std::vector<std::string>(untilGone.begin(), untilGone.begin() + kill.shownBefore.size()),
        kill.shownBefore);
    const std::vector<std::string> onDeath(untilGone.begin() + kill.shownBefore.size(),
                                           untilGone.end());
    if (kill.lostBy != nullptr) {
        EXPECT_THAT(onDeath, testing::ElementsAre(testing::AnyOfArray(
                                 LostConnectionTexts(kill.lostBy, kill.lostOn))));
    } else if (kill.shownAfter != nullptr) {
        EXPECT_THAT(onDeath, testing::ElementsAre(kill.shownAfter));
    } else {
        EXPECT_THAT(onDeath, testing::IsEmpty());
    }

    Plug("sonet", {"--os", kill.restartOs});
    ASSERT_TRUE(AwaitEvents(EVT_PORT_USB_CONNECTED, connects + 1));
    if (kill.statusOnReturn == nullptr) {
        EXPECT_TRUE(AwaitStatus(kSuccess)) << StatusLine(frame);
    } else {
        ASSERT_TRUE(AwaitStatus(kill.statusOnReturn)) << StatusLine(frame);
        UpdateToSuccess();
    }
    EXPECT_EQ(CountFailures(shown.texts), CountFailures(untilGone))
        << testing::PrintToString(shown.texts);
}

// Failed: an erase the instrument refuses, then it is pulled. The operating system is gone once
// erasing has begun, and back, new, once the image is in. A display request that gets no reply
// (a text, a progress value) is lost like the others: its write fails.
const char* const kEraseRefused = "ERROR: Instrument could not erase its flash (result 1).";
std::vector<std::string> Then(std::vector<std::string> texts, const char* next) {
    texts.push_back(next);
    return texts;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KillTest,
    testing::Values(
        SKillCase{"Idle",
                  {},
                  false,
                  kOlderOs,
                  TextsUpTo(kOlderOs),
                  nullptr,
                  {},
                  kConnectPrompt,
                  "older",
                  kOlderOs},
        SKillCase{"Failed",
                  {"--fail", "it.ReqErase"},
                  true,
                  kEraseRefused,
                  Then(TextsUpTo(kErasing), kEraseRefused),
                  nullptr,
                  {},
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"AwaitOsVersion",
                  {"--kill", "ctrl.QryVersionSpec"},
                  false,
                  nullptr,
                  TextsUpTo(kConnectPrompt),
                  "CtrlProtocol",
                  kAnyPipe,
                  nullptr,
                  "older",
                  kOlderOs},
        SKillCase{"AwaitBootVersion",
                  {"--kill", "ctrl.QryVersionSpec:2"},
                  false,
                  nullptr,
                  TextsUpTo(kConnectPrompt),
                  "CtrlProtocol",
                  kAnyPipe,
                  nullptr,
                  "older",
                  kOlderOs},
        SKillCase{"AwaitVersion",
                  {"--kill", "ctrl.QryVersion"},
                  true,
                  nullptr,
                  TextsUpTo(kOlderOs),
                  "CtrlProtocol",
                  kAnyPipe,
                  nullptr,
                  "older",
                  kOlderOs},
        SKillCase{"RebootingToUpdateMode",
                  {"--kill", "ctrl.ReqReboot"},
                  true,
                  nullptr,
                  TextsUpTo(kOlderOs),
                  "CtrlProtocol",
                  kWriteOnly,
                  nullptr,
                  "older",
                  kOlderOs},
        SKillCase{"WaitUpdateModeReconnect",
                  {"--reboot-ms", "5000"},
                  true,
                  kRebooting,
                  TextsUpTo(kRebooting),
                  nullptr,
                  {},
                  nullptr,
                  "none",
                  nullptr},
        SKillCase{"AwaitProtocols",
                  {"--kill", "ctrl.QryProtocol"},
                  true,
                  nullptr,
                  TextsUpTo(kRebooting),
                  "CtrlProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"DisplayWaitInfo",
                  {"--kill", "ui.QryInfo"},
                  true,
                  nullptr,
                  TextsUpTo(kRebooting),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"DisplayWaitBegin",
                  {"--kill", "ui.ReqBegin"},
                  true,
                  nullptr,
                  TextsUpTo(kRebooting),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"TransferWaitInfo",
                  {"--kill", "it.QryInfo"},
                  true,
                  nullptr,
                  TextsUpTo(kRebooting),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"TransferEraseTextShown",
                  {"--kill", "ui.ReqText"},
                  true,
                  nullptr,
                  TextsUpTo(kRebooting),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"TransferEraseStart",
                  {"--kill", "ui.ReqProgress"},
                  true,
                  nullptr,
                  TextsUpTo(kRebooting),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"TransferWaitErase",
                  {"--kill", "it.ReqErase:2"},
                  true,
                  nullptr,
                  TextsUpTo(kErasing),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"TransferWaitBegin",
                  {"--kill", "it.ReqXfrBegin"},
                  true,
                  nullptr,
                  TextsUpTo(kSending),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"TransferWaitData",
                  {"--kill", "it.ReqXfrData:7"},
                  true,
                  nullptr,
                  TextsUpTo(kSending),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        SKillCase{"TransferWaitEnd",
                  {"--kill", "it.ReqXfrEnd"},
                  true,
                  nullptr,
                  TextsUpTo(kSending),
                  "CITProtocol",
                  kAnyPipe,
                  nullptr,
                  "none",
                  kNoOs},
        // The transfer is through: the engine goes on to the restart, whose request cannot go.
        SKillCase{"DisplayWaitEnd",
                  {"--kill", "ui.ReqEnd"},
                  true,
                  nullptr,
                  TextsUpTo(kSending),
                  "CtrlProtocol",
                  kWriteOnly,
                  nullptr,
                  "current",
                  kCurrentOs},
        SKillCase{"Restarting",
                  {"--kill", "ctrl.ReqReboot:2"},
                  true,
                  nullptr,
                  TextsUpTo(kRestarting),
                  "CtrlProtocol",
                  kWriteOnly,
                  nullptr,
                  "current",
                  kCurrentOs},
        SKillCase{"WaitRestartReconnect",
                  {"--reboot-ms", "5000"},
                  true,
                  kWaitingForRestart,
                  TextsUpTo(kWaitingForRestart),
                  nullptr,
                  {},
                  nullptr,
                  "current",
                  nullptr}),
    [](const testing::TestParamInfo<SKillCase>& info) { return info.param.name; });

} // namespace
