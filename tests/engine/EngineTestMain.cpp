// Runs the engine's suite inside an application object that implements IUpdateCompletion, so that
// the engine's success notice reaches something that can be observed.
#include "tests/engine/EngineTestApp.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/init.h>

namespace {

// A failed toolkit assertion is a test failure, not a prompt.
void FailOnAssert(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    ADD_FAILURE_AT(file.c_str(), line)
        << "toolkit assertion in " << function << ": " << condition << " " << message;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // wxEntryStart adopts the instance set here and deletes it in wxEntryCleanup.
    wxAppConsole::SetInstance(new VelaTest::CEngineTestApp);
    if (!wxEntryStart(argc, argv)) {
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
