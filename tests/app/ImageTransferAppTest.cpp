/*
 * Checks the application object: start-up with its main window, the delivery of update outcomes to
 * that window, and the execution state behind AllowSystemSleep. The tests share one wxGetApp(), so
 * those that call OnInit also destroy the frame and call OnExit before they end.
 */
#include "app/ImageTransferApp.h"
#include "platform/Win32.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/DeviceProcess.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/toplevel.h>

namespace {

TEST(ImageTransferAppTest, StartUpNamesTheProgramAndShowsItsWindow) {
    const VelaTest::CTempBus bus;
    ASSERT_TRUE(wxGetApp().OnInit());
    EXPECT_EQ(wxGetApp().GetVendorName(), "Morvik");
    EXPECT_EQ(wxGetApp().GetAppName(), "Vela Sonet 2 OS Update");

    auto* frame = wxDynamicCast(wxGetApp().GetTopWindow(), CImageTransferFrame);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), "Vela Sonet 2 OS Update");
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetParent(), nullptr);

    frame->Destroy();
    // Destroy only schedules a top-level window; idle processing deletes it.
    wxTheApp->ProcessIdle();
    EXPECT_EQ(wxGetApp().OnExit(), 0);
}

// Another window on top (a dialog, say) does not keep an outcome from the main window.
TEST(ImageTransferAppTest, OutcomesReachTheMainWindowWhateverIsOnTop) {
    ASSERT_TRUE(wxGetApp().OnInit());
    auto* frame = wxDynamicCast(wxGetApp().GetTopWindow(), CImageTransferFrame);
    ASSERT_NE(frame, nullptr);
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    // GetTopWindow now returns the other frame, so an outcome sent through it would miss the main
    // window.
    wxGetApp().SetTopWindow(other);

    wxGetApp().OnUpdateCompleted();
    EXPECT_EQ(UpdateButton(frame)->GetLabel(), "Done");
    wxGetApp().AllowSystemSleep(false);
    wxGetApp().OnUpdateFailed();
    // The hold taken just before is gone, which shows that the failure was handled.
    EXPECT_EQ(ExecutionState(), ES_CONTINUOUS);

    other->Destroy();
    frame->Destroy();
    wxTheApp->ProcessIdle();
    // With the main window gone there is nobody to tell.
    wxGetApp().OnUpdateCompleted();
    wxGetApp().OnUpdateFailed();
    EXPECT_EQ(wxGetApp().OnExit(), 0);
}

TEST(ImageTransferAppTest, AllowSystemSleepSendsExactlyTheTwoFlagValues) {
    wxGetApp().AllowSystemSleep(false);
    // The call returns the previous state, so it reads what AllowSystemSleep set: ES_CONTINUOUS
    // (0x80000000) plus ES_SYSTEM_REQUIRED (1).
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), 0x80000001u);
    wxGetApp().AllowSystemSleep(false);
    wxGetApp().AllowSystemSleep(true);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), 0x80000000u);
}

} // namespace
