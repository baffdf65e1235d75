/*
 * Checks the main window on its own: starting texts, layout and colours, the progress calls, the
 * button's changes between Update, Done and Send, the sleep hold, and closing with and without an
 * update running. The fixture gives each test a fresh frame on a loopback link with nothing
 * connected, and removes it through the toolkit's deferred deletion. Tests that need a busy engine
 * connect an instrument that stays silent. The closing tests put a CModalAnswer in place first,
 * which supplies the answer and records each question.
 */
#include "app/ImageTransferApp.h"
#include "platform/Win32.h"
#include "port/LoopbackLink.h"
#include "tests/app/WindowHarness.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <wx/sizer.h>

namespace {

// The relative luminance of an sRGB colour and the contrast ratio of two colours, as the WCAG 2.x
// accessibility guidelines define them; 4.5:1 is their floor for text.
double LinearChannel(unsigned char value) {
    const double scaled = value / 255.0;
    // 10 / 255 = 0.0392 still takes the linear branch, 11 / 255 = 0.0431 the power curve.
    return scaled <= 0.03928 ? scaled / 12.92 : std::pow((scaled + 0.055) / 1.055, 2.4);
}
double RelativeLuminance(const wxColour& colour) {
    // The weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * LinearChannel(colour.Red()) + 0.7152 * LinearChannel(colour.Green()) +
           0.0722 * LinearChannel(colour.Blue());
}
double ContrastRatio(const wxColour& first, const wxColour& second) {
    const double a = RelativeLuminance(first);
    const double b = RelativeLuminance(second);
    // The lighter colour goes on top, so the order of the arguments does not matter and the ratio
    // is at least 1. Black and white give 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}
constexpr double kReadableContrast = 4.5;

TEST(ContrastRatioTest, MatchesTheGuidelinesFigures) {
    struct SCase {
        wxColour text;
        wxColour background;
        double ratio;
    };
    // The first two cases swap their colours to show the symmetry, and the third lies just under
    // the 4.5 floor. The panel's red has a luminance of about 0.1017, so white on it gives 1.05 /
    // 0.1517 = 6.92.
    const SCase cases[] = {
        {wxColour(255, 255, 255), wxColour(0, 0, 0), 21.0},
        {wxColour(0, 0, 0), wxColour(255, 255, 255), 21.0},
        {wxColour(0x77, 0x77, 0x77), wxColour(255, 255, 255), 4.48},
        {wxColour(255, 255, 255), wxColour(0xB3, 0x15, 0x15), 6.92},
        {wxColour(0x2E, 0x34, 0x36), wxColour(0xB3, 0x15, 0x15), 1.83},
        {wxColour(0xB3, 0x15, 0x15), wxColour(0xB3, 0x15, 0x15), 1.0},
    };
    for (const SCase& c : cases) {
        EXPECT_NEAR(ContrastRatio(c.text, c.background), c.ratio, 0.01)
            << c.text.GetAsString(wxC2S_HTML_SYNTAX) << " on "
            << c.background.GetAsString(wxC2S_HTML_SYNTAX);
    }
}

class ImageTransferFrameTest : public testing::Test {
protected:
    // The execution state belongs to the thread, which every test of this program shares.
    void SetUp() override { SetThreadExecutionState(ES_CONTINUOUS); }

    void TearDown() override {
        // A test that closes the window has already scheduled it, and then only the idle call is
        // needed. Such a test must not run ProcessIdle itself: frame would dangle here. The
        // deletion happens before the link member goes, so the frame never outlives the port it
        // was given.
        if (!wxTheApp->IsScheduledForDestruction(frame)) {
            frame->Destroy();
        }
        wxTheApp->ProcessIdle();
    }

    // An instrument that is plugged in but never answers keeps the engine busy.
    void PlugSilentInstrument() {
        // The message size is in place before the link comes up. Connecting alone makes the engine
        // busy: the closing tests press no button and still get the question.
        link.Host().SetMaxMessageSize(kFrameSize);
        link.Connect();
    }

    static constexpr int kFrameSize = 49152;
    // The order of these members matters: frame's initializer takes link.Host(), and button is
    // looked up in frame.
    Tarn::Port::CLoopbackLink link;
    // A plain pointer, because the toolkit deletes the window after Destroy; the fixture must not
    // delete it as well.
    CImageTransferFrame* frame = new CImageTransferFrame(
        "Vela Sonet 2 OS Update", wxDefaultPosition, wxDefaultSize, &link.Host());
    wxButton* button = UpdateButton(frame);
};

TEST_F(ImageTransferFrameTest, StartsWithTheCarriedVersionAndADisabledUpdateButton) {
    EXPECT_EQ(frame->GetTitle(), "Vela Sonet 2 OS Update");
    EXPECT_EQ(frame->GetName(), "dialog");
    EXPECT_EQ(OsLine(frame), "v1.20");
    EXPECT_EQ(StatusLine(frame), "Please connect your Vela Sonet 2 to the USB port.");
    EXPECT_EQ(button->GetLabel(), "Update");
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 0);
    EXPECT_EQ(ProgressBar(frame)->GetRange(), 100);
    EXPECT_EQ(ProgressBar(frame)->GetSize(), wxSize(340, 12));
    EXPECT_EQ(XRCCTRL(*frame, "ID_PANEL", wxPanel)->GetBackgroundColour(),
              wxColour(0xB3, 0x15, 0x15));
    EXPECT_NE(XRCCTRL(*frame, "ID_LOGO", wxStaticBitmap), nullptr);
}

TEST_F(ImageTransferFrameTest, DrawsTheBuildLabelInTheTopLeftCornerInDarkRed) {
    // Found by wxStaticText's default window name; the other texts are looked up by their resource
    // names.
    auto* label = wxDynamicCast(frame->FindWindow("staticText"), wxStaticText);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetParent(), frame);
    EXPECT_EQ(label->GetLabel(), "b124");
    EXPECT_EQ(label->GetPosition(), wxPoint(4, 4));
    EXPECT_EQ(label->GetBackgroundColour(), wxColour(0xB3, 0x15, 0x15));
    EXPECT_EQ(label->GetForegroundColour(), wxColour(99, 5, 5, 255));
}

TEST_F(ImageTransferFrameTest, DrawsTheOsLineAndTheStatusLineReadablyOnThePanel) {
    const wxColour panel = XRCCTRL(*frame, "ID_PANEL", wxPanel)->GetBackgroundColour();
    frame->SetOsText("Your current OS is v1.18.");
    // The colours are read after an error text, so a change of colour for errors would be caught
    // too.
    frame->ShowMessage("ERROR: The instrument did not answer in time; a longer text wraps onto "
                       "more lines of the status line.");
    for (const char* name : {"ID_OS_STATIC_TEXT", "ID_STATIC_TEXT"}) {
        const auto* text = XRCCTRL(*frame, name, wxStaticText);
        EXPECT_GE(ContrastRatio(text->GetForegroundColour(), panel), kReadableContrast) << name;
    }
}

TEST_F(ImageTransferFrameTest, ProgressOperationsReachTheirControls) {
    IProgress& progress = *frame;
    progress.SetProgress(42);
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 42);
    progress.SetOsText("Your current OS is v1.20.");
    EXPECT_EQ(OsLine(frame), "Your current OS is v1.20.");
    progress.ShowMessage("Erasing flash...");
    EXPECT_EQ(StatusLine(frame), "Erasing flash...");
    // SetStatus and ShowMessage write to the same line, so the later call replaces the earlier
    // text.
    progress.SetStatus("Update completed successfully.");
    EXPECT_EQ(StatusLine(frame), "Update completed successfully.");
    progress.ShowMessage("ERROR: OS BinFile seems broken. Checksum does not match.");
    EXPECT_EQ(StatusLine(frame), "ERROR: OS BinFile seems broken. Checksum does not match.");
    progress.EnableUpdate(true);
    EXPECT_TRUE(button->IsEnabled());
    progress.EnableUpdate(false);
    EXPECT_FALSE(button->IsEnabled());
    // Disabling keeps the label as long as no update has completed; after Done it changes to Send,
    // as a later test shows.
    EXPECT_EQ(button->GetLabel(), "Update");
}

TEST_F(ImageTransferFrameTest, ALongStatusWrapsAndTheWindowGrowsToShowIt) {
    const int shortHeight = frame->GetSize().GetHeight();
    const std::string text = "Unable to contact the instrument. Please reconnect it, wait until "
                             "it has started and press Update again.";
    frame->ShowMessage(text);
    EXPECT_EQ(StatusLine(frame), text);
    EXPECT_GT(frame->GetSize().GetHeight(), shortHeight);
    // The text's minimum width is 265 as well, so a long message may add height but no width.
    EXPECT_LE(XRCCTRL(*frame, "ID_STATIC_TEXT", wxStaticText)->GetSize().GetWidth(), 265);
}

// Done closes the window, so once the engine disables the button it must stop meaning that. It
// becomes Send, and enabling it again does not bring Done back.
TEST_F(ImageTransferFrameTest, DoneTurnsIntoADisabledSendWhenTheEngineDisablesIt) {
    frame->OnUpdateCompleted();
    EXPECT_EQ(button->GetLabel(), "Done");
    EXPECT_TRUE(button->IsEnabled());

    frame->EnableUpdate(false);
    EXPECT_EQ(button->GetLabel(), "Send");
    EXPECT_FALSE(button->IsEnabled());

    frame->EnableUpdate(true);
    EXPECT_EQ(button->GetLabel(), "Send");
    EXPECT_TRUE(button->IsEnabled());

    // As Send, the button tries to start an update instead of closing the window. No instrument is
    // connected, so the start is refused and the button ends up disabled.
    Press(button);
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    EXPECT_FALSE(button->IsEnabled());
}

TEST_F(ImageTransferFrameTest, PressingDoneDestroysTheWindow) {
    frame->OnUpdateCompleted();
    Press(button);
    // The window is only scheduled here and still exists until TearDown runs the idle processing.
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

// The start is refused (no instrument): no update runs, so nothing keeps the system awake.
TEST_F(ImageTransferFrameTest, ARefusedStartLetsTheSystemSleep) {
    // Pins the starting state, so that the same value at the end shows the refused press left no
    // hold behind.
    ASSERT_EQ(ExecutionState(), ES_CONTINUOUS);
    // Enabled by hand, since the button starts disabled and no instrument is there to change that.
    frame->EnableUpdate(true);
    Press(button);
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(StatusLine(frame), "ERROR: No Vela Sonet 2 connected.");
    EXPECT_EQ(ExecutionState(), ES_CONTINUOUS);
}

// Whichever way an update ends, the system may sleep again.
TEST_F(ImageTransferFrameTest, EveryOutcomeOfAnUpdateLetsTheSystemSleep) {
    for (const bool succeeded : {true, false}) {
        // Stands in for a running update. Each pass takes the hold anew, because the outcome
        // before it released it.
        wxGetApp().AllowSystemSleep(false);
        ASSERT_EQ(ExecutionState(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        if (succeeded) {
            frame->OnUpdateCompleted();
        } else {
            frame->OnUpdateFailed();
        }
        EXPECT_EQ(ExecutionState(), ES_CONTINUOUS) << (succeeded ? "success" : "failure");
    }
}

TEST_F(ImageTransferFrameTest, ClosingWithoutAnUpdateAsksNothing) {
    // With No as the answer, a question asked by mistake would be recorded and would also keep the
    // window open.
    CModalAnswer answer(wxID_NO);
    frame->Close();
    EXPECT_TRUE(answer.questions.empty());
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

TEST_F(ImageTransferFrameTest, ClosingDuringAnUpdateAsksAndNoKeepsTheWindow) {
    PlugSilentInstrument();
    CModalAnswer answer(wxID_NO);
    // Close returns false when the window vetoes the close event.
    EXPECT_FALSE(frame->Close());
    ASSERT_EQ(answer.questions.size(), 1u);
    EXPECT_EQ(answer.questions[0].message, "Update is in progress. Are you sure you want to quit?");
    EXPECT_EQ(answer.questions[0].caption, "Vela Update Tool");
    // The mask leaves out icon and default-button flags and includes wxCANCEL, so the check fails
    // if a Cancel button is offered.
    EXPECT_EQ(answer.questions[0].style & (wxYES_NO | wxCANCEL), wxYES_NO);
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
}

TEST_F(ImageTransferFrameTest, ClosingDuringAnUpdateAnsweredYesClosesTheWindow) {
    PlugSilentInstrument();
    CModalAnswer answer(wxID_YES);
    frame->Close();
    EXPECT_EQ(answer.questions.size(), 1u);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

TEST_F(ImageTransferFrameTest, AForcedCloseDuringAnUpdateGoesEvenOnNo) {
    PlugSilentInstrument();
    CModalAnswer answer(wxID_NO);
    // A forced close cannot be vetoed: the question is still asked, but No no longer holds the
    // window.
    frame->Close(true);
    EXPECT_EQ(answer.questions.size(), 1u);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

} // namespace

namespace {

// One item of the layout: its sizer flags and border.
struct SLayoutItem {
    // Only labels a failed check; nothing is looked up by it.
    const char* name;
    int flags;
    int border;
};

void ExpectItem(const wxSizerItem* item, const SLayoutItem& expected) {
    // A fatal assertion leaves only this helper, so the caller goes on to check the remaining
    // items.
    ASSERT_NE(item, nullptr) << expected.name;
    EXPECT_EQ(item->GetFlag(), expected.flags) << expected.name;
    EXPECT_EQ(item->GetBorder(), expected.border) << expected.name;
}

TEST_F(ImageTransferFrameTest, TheLayoutHasItsSizerFlagsBordersAndStyles) {
    auto* panel = XRCCTRL(*frame, "ID_PANEL", wxPanel);
    wxSizer* column = panel->GetSizer();
    ASSERT_NE(column, nullptr);
    // Logo row, OS line, spacer, status row and gauge. Fatal, because the indexes up to 4 below
    // rely on it.
    ASSERT_EQ(column->GetItemCount(), 5u);
    // A bare 0 would be ambiguous between GetItem's index overload and those taking a window or
    // sizer pointer, hence size_t{0}.
    wxSizer* logoRow = column->GetItem(size_t{0})->GetSizer();
    wxSizer* statusRow = column->GetItem(size_t{3})->GetSizer();
    ASSERT_NE(logoRow, nullptr);
    ASSERT_NE(statusRow, nullptr);

    ExpectItem(column->GetItem(size_t{0}),
               {"logo row", wxALIGN_CENTER_HORIZONTAL | wxTOP | wxBOTTOM, 5});
    ExpectItem(logoRow->GetItem(size_t{0}),
               {"logo", wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 5});
    ExpectItem(column->GetItem(size_t{1}), {"OS line", wxGROW | wxALL, 0});
    // The border of 5 takes no room, because the flags name no side for it; the gap comes from the
    // spacer's own size, checked below.
    ExpectItem(column->GetItem(size_t{2}), {"spacer", wxALIGN_CENTER_HORIZONTAL, 5});
    ExpectItem(column->GetItem(size_t{3}), {"status row", wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 5});
    ExpectItem(statusRow->GetItem(size_t{0}), {"status line", wxALIGN_BOTTOM | wxALL, 5});
    ExpectItem(statusRow->GetItem(size_t{1}),
               {"button", wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 5});
    ExpectItem(column->GetItem(size_t{4}),
               {"gauge", wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 10});

    EXPECT_TRUE(column->GetItem(size_t{2})->IsSpacer());
    EXPECT_EQ(column->GetItem(size_t{2})->GetSize(), wxSize(5, 5));
    EXPECT_EQ(logoRow->GetItem(size_t{0})->GetWindow(), XRCCTRL(*frame, "ID_LOGO", wxStaticBitmap));
    EXPECT_EQ(statusRow->GetItem(size_t{1})->GetWindow(), button);
    EXPECT_EQ(XRCCTRL(*frame, "ID_LOGO", wxStaticBitmap)->GetBitmap().GetSize(), wxSize(300, 47));
    EXPECT_EQ(XRCCTRL(*frame, "ID_STATIC_TEXT", wxStaticText)->GetMinSize().GetWidth(), 265);

    const long osStyle = XRCCTRL(*frame, "ID_OS_STATIC_TEXT", wxStaticText)->GetWindowStyleFlag();
    EXPECT_TRUE(osStyle & wxALIGN_CENTER_HORIZONTAL);
    // Without automatic resizing the control keeps the width its sizer gives it, so a new text
    // stays centred in the row.
    EXPECT_TRUE(osStyle & wxST_NO_AUTORESIZE);
    EXPECT_TRUE(button->GetWindowStyleFlag() & wxBU_EXACTFIT);
    EXPECT_TRUE(ProgressBar(frame)->GetWindowStyleFlag() & wxGA_SMOOTH);
    EXPECT_FALSE(ProgressBar(frame)->IsVertical());
    EXPECT_EQ(ProgressBar(frame)->GetForegroundColour(), wxColour(0, 0, 0));
    EXPECT_EQ(ProgressBar(frame)->GetBackgroundColour(), wxColour(0xB3, 0x15, 0x15));
    // The default style combines several bits, so the masked value is compared with the whole set;
    // a plain truth test would pass with just one of them.
    EXPECT_EQ(frame->GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, wxDEFAULT_DIALOG_STYLE);
}

} // namespace
