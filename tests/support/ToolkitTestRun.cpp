#include "tests/support/ToolkitTestRun.h"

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

} // namespace

int RunTestsInToolkit(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    if (!wxEntryStart(argc, argv)) {
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}

} // namespace VelaTest
