#include "tests/support/ToolkitTestRun.h"

#include "tests/support/EventLoop.h"

#include <gmock/gmock.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/string.h>

namespace VelaTest {

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    ADD_FAILURE_AT(file.c_str(), line)
        << "toolkit assertion in " << function << ": " << condition << " " << message;
}

// The tests, with one event loop active for the whole run, made before any test starts a thread.
int RunInOneLoop() {
    const CRunLoop loop;
    return RUN_ALL_TESTS();
}

} // namespace

int RunTestsInToolkit(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    if (!wxEntryStart(argc, argv)) {
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    const int result = RunInOneLoop();
    wxEntryCleanup();
    return result;
}

} // namespace VelaTest
