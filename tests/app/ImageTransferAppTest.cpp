#include "app/ImageTransferApp.h"
#include "platform/Win32.h"
#include "tests/app/WindowHarness.h"

#include <gtest/gtest.h>
#include <wx/toplevel.h>

namespace {

TEST(ImageTransferAppTest, StartUpNamesTheProgramAndShowsItsWindow) {
    ASSERT_TRUE(wxGetApp().OnInit());
    EXPECT_EQ(wxGetApp().GetVendorName(), "Morvik");
    EXPECT_EQ(wxGetApp().GetAppName(), "Vela Sonet 2 OS Update");

    auto* frame = wxDynamicCast(wxGetApp().GetTopWindow(), CImageTransferFrame);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), "Vela Sonet 2 OS Update");
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetParent(), nullptr);

    frame->Destroy();
    wxTheApp->ProcessIdle();
    EXPECT_EQ(wxGetApp().OnExit(), 0);
}

TEST(ImageTransferAppTest, AllowSystemSleepSendsExactlyTheTwoFlagValues) {
    wxGetApp().AllowSystemSleep(false);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), 0x80000001u);
    wxGetApp().AllowSystemSleep(false);
    wxGetApp().AllowSystemSleep(true);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), 0x80000000u);
}

} // namespace
