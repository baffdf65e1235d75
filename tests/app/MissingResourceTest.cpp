// A program without the firmware container among its resources: the window says so, and an
// update is refused rather than read from nowhere.
#include "app/ImageTransferApp.h"
#include "instrument/VirtualInstrument.h"
#include "port/LoopbackLink.h"
#include "tests/app/WindowHarness.h"

#include <gtest/gtest.h>

namespace {

TEST(MissingResourceTest, TheWindowSaysSoAndRefusesTheUpdate) {
    Tarn::Port::CLoopbackLink link;
    Instrument::CVirtualInstrument instrument(link, Instrument::SInstrumentConfig{});
    auto* frame = new CImageTransferFrame("Vela Sonet 2 OS Update", wxDefaultPosition,
                                          wxDefaultSize, &link.Host());
    wxGetApp().SetMainWindow(frame);
    EXPECT_EQ(StatusLine(frame), "ERROR: FindResource: Unable to find resource.");
    EXPECT_EQ(OsLine(frame), "Unknown OS and build");

    instrument.Plug();
    link.DeliverAll();
    ASSERT_TRUE(UpdateButton(frame)->IsEnabled());
    Press(UpdateButton(frame));
    link.DeliverAll();
    EXPECT_EQ(StatusLine(frame), "ERROR: CAB-file header is invalid.");
    EXPECT_EQ(instrument.RunningVersion(), 118);

    frame->Destroy();
    wxTheApp->ProcessIdle();
}

} // namespace
