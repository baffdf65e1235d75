#include "tests/support/ToolkitTestRun.h"

#include <gmock/gmock.h>
#include <memory>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/debug.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/string.h>

namespace VelaTest {

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    ADD_FAILURE_AT(file.c_str(), line)
        << "toolkit assertion in " << function << ": " << condition << " " << message;
}

// The tests, with one event loop active for the whole run, made before any test starts a thread,
// as the application's main loop is: worker threads wake the active loop when they post. The loop
// goes before the toolkit is cleaned up.
int RunInOneLoop() {
    const std::unique_ptr<wxEventLoopBase> loop(
        wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    wxEventLoopActivator active(loop.get());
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
