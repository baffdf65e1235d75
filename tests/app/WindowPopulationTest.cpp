// The device population table: the real window against several vela-instrument processes, busy
// ones among them. Each row checks the texts shown, which instrument was erased and flashed (its
// own event lines), and what each instrument runs at the end. A busy instrument is freed on
// something the test sees (its refusal of an open, the warning shown), never after a set time.
#include "tests/app/WindowBusFixture.h"
#include "usb/Event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Holm::USB::EVT_USB_DEVICE_ARRIVED;
using Holm::USB::EVT_USB_DEVICE_IN_USE;
using Holm::USB::EVT_USB_DEVICE_REMOVED;
using namespace VelaTest;

constexpr const char* kNewOs = "the operating system v1.20 build 226";
constexpr const char* kOldOs = "the operating system v1.18 build 214";
constexpr const char* kUpdateProgram = "the update program v0.38 build 56";
constexpr const char* kRefused = "open refused";
constexpr const char* kRebootLine = "reboot into";
constexpr const char* kTransferEndLine = "in  it.ReqXfrEnd";
const std::vector<std::string> kBusy{"--busy-ms", "600000"};

enum class EScript {
    // The second is plugged in when the status line shows the trigger (before the first when the
    // trigger is the connect prompt); the first is updated.
    SecondOnText,
    // Both are plugged in before the window has found either; the one it opens is updated.
    BothAtStart,
    // The first is found, the second plugged in, the first unplugged: the second is updated.
    FirstLeavesSecondStays,
    // The first leaves for its reboot and stays away; another instrument is plugged into its port
    // (same path, another serial) and out again; then the first comes back.
    StrangerOnTheSamePort,
    // The first alone, busy; updated when the row says so.
    Alone,
};

// When the test lets go of a busy first instrument.
enum class EFree { Never, OnRefusal, OnWarning };

// What an instrument ends with: whether it was erased and flashed, and what it runs.
struct SOutcome {
    bool flashed;
    std::string running;
};

struct SPopulationCase {
    std::string name;
    EScript script;
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::string trigger;
    EFree free;
    bool update;
    std::vector<std::string> texts;
    size_t warnings;
    SOutcome firstEnds;  // the first instrument, or the one updated
    SOutcome secondEnds; // the second, or the one left alone
};

void PrintTo(const SPopulationCase& row, std::ostream* os) {
    *os << row.name;
}

std::vector<std::string> WithEvents(std::vector<std::string> options) {
    options.push_back("--events");
    return options;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int CountLines(const CDeviceProcess& device, const std::string& text) {
    const std::string log = device.ErrorOutput();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

// The program it ran last, from its last "running ..." line.
std::string LastRunning(const CDeviceProcess& device) {
    const std::string log = device.ErrorOutput();
    const std::string mark = "running ";
    const size_t at = log.rfind(mark);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + mark.size();
    return log.substr(start, log.find('\n', start) - start);
}

class PopulationTest : public WindowBusTest, public testing::WithParamInterface<SPopulationCase> {
protected:
    // Waits as Await does, letting go of the first instrument as the row says.
    bool AwaitFreeing(const std::function<bool()>& done) {
        return Await([&] {
            FreeAsAsked();
            LetFirstGoOn();
            return done();
        });
    }

    // Ends each hold the first instrument has begun (a reboot, its answer to the end of the
    // transfer), except the one the second instrument is plugged in during: that one ends once
    // the window has taken the second in.
    void LetFirstGoOn() {
        const SPopulationCase& row = GetParam();
        if (row.script != EScript::SecondOnText || first == nullptr) {
            return;
        }
        if (!secondReported && CountLines(*first, HoldDuring(row.trigger)) > 0) {
            return;
        }
        const size_t begun = static_cast<size_t>(CountLines(*first, kRebootLine) +
                                                 CountLines(*first, kTransferEndLine));
        for (; holdsEnded < begun; ++holdsEnded) {
            first->Free();
        }
    }

    // The first instrument's event line that begins the hold during the status text.
    static std::string HoldDuring(const std::string& status) {
        return status == kRebooting           ? "reboot into the update program"
               : status == kWaitingForRestart ? "reboot into the operating system"
               : status == kSending           ? kTransferEndLine
                                              : "none";
    }

    void FreeAsAsked() {
        if (firstDevice == nullptr) {
            return;
        }
        const size_t asked = GetParam().free == EFree::OnRefusal
                                 ? static_cast<size_t>(CountLines(*firstDevice, kRefused))
                             : GetParam().free == EFree::OnWarning ? answer.questions.size()
                                                                   : 0;
        for (; frees < asked; ++frees) {
            firstDevice->Free();
        }
    }

    bool AwaitStatusFreeing(const std::string& text) {
        return AwaitFreeing([&] { return StatusLine(frame) == text; });
    }

    // Waits until the window has taken in the device's arrival or its refusal.
    bool AwaitReported(const CDeviceProcess& device) {
        const int before =
            events.counts[EVT_USB_DEVICE_ARRIVED] + events.counts[EVT_USB_DEVICE_IN_USE];
        return AwaitFreeing([&] {
                   return CountLines(device, "open (read)") + CountLines(device, kRefused) > 0;
               }) &&
               AwaitFreeing([&] {
                   return events.counts[EVT_USB_DEVICE_ARRIVED] +
                              events.counts[EVT_USB_DEVICE_IN_USE] >
                          before;
               });
    }

    void UpdateFreeing() {
        ASSERT_TRUE(AwaitFreeing([&] { return button->IsEnabled(); }));
        Press(button);
        ASSERT_TRUE(AwaitStatusFreeing(kSuccess)) << StatusLine(frame);
    }

    void RunSecondOnText() {
        const SPopulationCase& row = GetParam();
        if (row.trigger == kConnectPrompt) {
            second = &Plug("second", WithEvents(row.second));
            ASSERT_TRUE(AwaitReported(*second));
            first = firstDevice = &Plug("first", WithEvents(row.first));
            ASSERT_TRUE(AwaitStatusFreeing(kOlderOs));
            UpdateFreeing();
            return;
        }
        first = firstDevice = &Plug("first", WithEvents(row.first));
        ASSERT_TRUE(AwaitStatusFreeing(kOlderOs));
        Press(button);
        ASSERT_TRUE(AwaitStatusFreeing(row.trigger)) << StatusLine(frame);
        second = &Plug("second", WithEvents(row.second));
        ASSERT_TRUE(AwaitReported(*second));
        ASSERT_EQ(StatusLine(frame), row.trigger) << "the first came back before the second";
        secondReported = true;
        ASSERT_TRUE(AwaitStatusFreeing(kSuccess)) << StatusLine(frame);
    }

    void RunBothAtStart() {
        CDeviceProcess& a = Plug("first", WithEvents(GetParam().first));
        CDeviceProcess& b = Plug("second", WithEvents(GetParam().second));
        ASSERT_TRUE(AwaitStatus(kOlderOs));
        const bool aOpened = CountLines(a, "open (read and write)") > 0;
        const bool bOpened = CountLines(b, "open (read and write)") > 0;
        ASSERT_NE(aOpened, bOpened) << "exactly one is opened";
        first = aOpened ? &a : &b;
        second = aOpened ? &b : &a;
        UpdateFreeing();
    }

    void RunFirstLeavesSecondStays() {
        CDeviceProcess& a = Plug("first", WithEvents(GetParam().first));
        ASSERT_TRUE(AwaitStatus(kOlderOs));
        CDeviceProcess& b = Plug("second", WithEvents(GetParam().second));
        ASSERT_TRUE(AwaitReported(b));
        a.Unplug();
        ASSERT_TRUE(AwaitStatus(kCurrentOs)) << StatusLine(frame);
        first = &b;
        second = &a;
        UpdateFreeing();
    }

    void RunStrangerOnTheSamePort() {
        CDeviceProcess& a = Plug("first", WithEvents(GetParam().first));
        ASSERT_TRUE(AwaitStatus(kOlderOs));
        Press(button);
        ASSERT_TRUE(AwaitStatus(kRebooting));
        CDeviceProcess& stranger = Plug("first", WithEvents(GetParam().second));
        ASSERT_EQ(stranger.DevicePath(), a.DevicePath());
        ASSERT_TRUE(AwaitReported(stranger));
        EXPECT_EQ(StatusLine(frame), kRebooting);
        const int removals = events.counts[EVT_USB_DEVICE_REMOVED];
        stranger.Unplug();
        ASSERT_TRUE(AwaitEvents(EVT_USB_DEVICE_REMOVED, removals + 1));
        first = &Plug("first", WithEvents({"--os", "none"}));
        second = &stranger;
        ASSERT_TRUE(AwaitStatus(kSuccess)) << StatusLine(frame);
    }

    void RunAlone() {
        first = firstDevice = &Plug("first", WithEvents(GetParam().first));
        if (GetParam().update) {
            ASSERT_TRUE(AwaitStatusFreeing(kOlderOs));
            UpdateFreeing();
            return;
        }
        // Held for ever: one warning, then a slow look now and then, which finds it held.
        ASSERT_TRUE(Await([&] { return !answer.questions.empty(); }));
        const int refusals = CountLines(*first, kRefused);
        ASSERT_TRUE(Await([&] { return CountLines(*first, kRefused) >= refusals + 2; }));
    }

    static void ExpectOutcome(const CDeviceProcess* device, const SOutcome& outcome,
                              const char* which) {
        ASSERT_NE(device, nullptr) << which;
        EXPECT_EQ(CountLines(*device, "flash written") == 1, outcome.flashed) << which;
        EXPECT_EQ(CountLines(*device, "erase block") > 0, outcome.flashed) << which;
        EXPECT_EQ(LastRunning(*device), outcome.running) << which;
    }

    CModalAnswer answer{wxID_OK};
    CDeviceProcess* first = nullptr;       // the one updated, or the one that counts as the first
    CDeviceProcess* second = nullptr;      // the other
    CDeviceProcess* firstDevice = nullptr; // the busy one the test lets go of
    size_t frees = 0;
    bool secondReported = false; // the window has taken in the second instrument
    size_t holdsEnded = 0;       // how many of the first instrument's holds the test ended
};

TEST_P(PopulationTest, TheRightInstrumentAndOneClearOutcome) {
    const SPopulationCase& row = GetParam();
    switch (row.script) {
    case EScript::SecondOnText:
        ASSERT_NO_FATAL_FAILURE(RunSecondOnText());
        break;
    case EScript::BothAtStart:
        ASSERT_NO_FATAL_FAILURE(RunBothAtStart());
        break;
    case EScript::FirstLeavesSecondStays:
        ASSERT_NO_FATAL_FAILURE(RunFirstLeavesSecondStays());
        break;
    case EScript::StrangerOnTheSamePort:
        ASSERT_NO_FATAL_FAILURE(RunStrangerOnTheSamePort());
        break;
    case EScript::Alone:
        ASSERT_NO_FATAL_FAILURE(RunAlone());
        break;
    }
    EXPECT_THAT(shown.texts, testing::ElementsAreArray(row.texts));
    EXPECT_EQ(answer.questions.size(), row.warnings);
    ExpectOutcome(first, row.firstEnds, "first");
    if (row.script != EScript::Alone) {
        ExpectOutcome(second, row.secondEnds, "second");
    }
    if (!row.update) {
        EXPECT_FALSE(button->IsEnabled());
    }
}

std::vector<std::string> Then(std::vector<std::string> texts,
                              const std::vector<std::string>& more) {
    texts.insert(texts.end(), more.begin(), more.end());
    return texts;
}

const std::vector<std::string> kUpdated = Then(TextsUpTo(kWaitingForRestart), {kSuccess});
const SOutcome kUpdatedOutcome{true, kNewOs};
const SOutcome kUntouchedOs{false, kOldOs};
const SOutcome kUntouchedUpdateProgram{false, kUpdateProgram};

SPopulationCase SecondDuring(std::string name, const char* trigger,
                             std::vector<std::string> firstOptions,
                             std::vector<std::string> secondOptions, SOutcome secondEnds) {
    return SPopulationCase{std::move(name),
                           EScript::SecondOnText,
                           std::move(firstOptions),
                           std::move(secondOptions),
                           trigger,
                           EFree::Never,
                           true,
                           kUpdated,
                           0,
                           kUpdatedOutcome,
                           secondEnds};
}

SPopulationCase Busy(std::string name, std::vector<std::string> options, EFree free, bool update,
                     std::vector<std::string> texts, size_t warnings) {
    return SPopulationCase{std::move(name),
                           EScript::Alone,
                           std::move(options),
                           {},
                           "",
                           free,
                           update,
                           std::move(texts),
                           warnings,
                           update ? kUpdatedOutcome : kUntouchedOs,
                           {}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PopulationTest,
    testing::Values(
        SecondDuring("SecondOnItsOsDuringTheRebootIntoUpdateMode", kRebooting, kAwayUntilFreed, {},
                     kUntouchedOs),
        SecondDuring("SecondInItsUpdateProgramDuringTheRebootIntoUpdateMode", kRebooting,
                     kAwayUntilFreed, {"--os", "none"}, kUntouchedUpdateProgram),
        SecondDuring("SecondOnItsOsDuringTheRestart", kWaitingForRestart, kAwayUntilFreed, {},
                     kUntouchedOs),
        SecondDuring("SecondInItsUpdateProgramDuringTheRestart", kWaitingForRestart,
                     kAwayUntilFreed, {"--os", "none"}, kUntouchedUpdateProgram),
        SecondDuring("SecondInItsUpdateProgramDuringTheTransfer", kSending,
                     kTransferEndHeldUntilFreed, {"--os", "none"}, kUntouchedUpdateProgram),
        SecondDuring("SameSerialOnAnotherPath", kRebooting,
                     Joined(kAwayUntilFreed, {"--serial", "VS2-SAME"}), {"--serial", "VS2-SAME"},
                     kUntouchedOs),
        SecondDuring("NeitherHasASerial", kRebooting, Joined(kAwayUntilFreed, {"--no-serial"}),
                     {"--no-serial", "--os", "none"}, kUntouchedUpdateProgram),
        SecondDuring("SecondBusyDuringTheRebootIntoUpdateMode", kRebooting, kAwayUntilFreed, kBusy,
                     kUntouchedOs),
        SecondDuring("BusyLumenWithNoSonet", kConnectPrompt, {},
                     Joined({"--product", "lumen"}, kBusy), kUntouchedOs),
        SPopulationCase{"BothPresentAtStart",
                        EScript::BothAtStart,
                        {},
                        {},
                        "",
                        EFree::Never,
                        true,
                        kUpdated,
                        0,
                        kUpdatedOutcome,
                        kUntouchedOs},
        SPopulationCase{
            "FirstUnpluggedWhileSecondPresent",
            EScript::FirstLeavesSecondStays,
            {},
            {"--os", "current"},
            "",
            EFree::Never,
            true,
            Then({kConnectPrompt, kOlderOs, kConnectPrompt, kCurrentOs},
                 {kRebooting, kErasing, kSending, kRestarting, kWaitingForRestart, kSuccess}),
            0,
            kUpdatedOutcome,
            kUntouchedOs},
        SPopulationCase{"StrangerWithAnotherSerialOnTheSamePort",
                        EScript::StrangerOnTheSamePort,
                        {"--vanish", "ctrl.ReqReboot"},
                        {"--serial", "VS2-stranger", "--os", "none"},
                        "",
                        EFree::Never,
                        true,
                        kUpdated,
                        0,
                        kUpdatedOutcome,
                        kUntouchedUpdateProgram},
        Busy("BusyAtIdentificationFreeBeforeTheRetry", kBusy, EFree::OnRefusal, true, kUpdated, 0),
        Busy("BusyFreedAfterTheWarning", kBusy, EFree::OnWarning, true, kUpdated, 1),
        Busy("BusyForEver", kBusy, EFree::Never, false, {kConnectPrompt}, 1),
        Busy("BusyAgainAfterEachAttach", Joined(kBusy, {"--busy-every-attach"}), EFree::OnRefusal,
             true, kUpdated, 0)),
    [](const testing::TestParamInfo<SPopulationCase>& info) { return info.param.name; });

} // namespace
