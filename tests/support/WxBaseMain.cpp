#include <gmock/gmock.h>
#include <wx/init.h>

// Test main for suites that need wxBase initialised (timers need the application's traits).
int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        return 1;
    }
    return RUN_ALL_TESTS();
}
