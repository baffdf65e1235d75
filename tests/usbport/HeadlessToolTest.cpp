// The tool's USB objects without a window, as the bus benchmarks and the soak run them: a whole
// update over the bus, and a second one of the same instrument in the same process.
#include "tests/support/HeadlessTool.h"
#include "tests/support/DeviceProcess.h"
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace VelaTest {
namespace {

const std::vector<wxString> kUpdateTexts = {
    "Rebooting to update mode...",
    "Freeing space for update...",
    "Sending update...",
    "Restarting...",
    "Waiting for reboot to complete...",
    "Update completed successfully.",
};

void UpdateToSuccess(CHeadlessTool& tool) {
    ASSERT_TRUE(RunUntil([&] { return tool.UpdateEnabled(); }));
    tool.ClearTexts();
    ASSERT_TRUE(tool.PressUpdate());
    ASSERT_TRUE(RunUntil([&] { return tool.Succeeded(); }, std::chrono::seconds(60)))
        << tool.LastText();
    EXPECT_EQ(tool.Texts(), kUpdateTexts);
}

TEST(HeadlessToolTest, UpdatesTheSameInstrumentTwiceInOneProcess) {
    CTempBus bus;
    CHeadlessTool tool;
    CDeviceProcess instrument(bus, "sonet");
    ASSERT_TRUE(RunUntil([&] { return tool.LastText() == "Your current OS is v1.18."; }))
        << tool.LastText();
    UpdateToSuccess(tool);
    UpdateToSuccess(tool);
}

} // namespace
} // namespace VelaTest
