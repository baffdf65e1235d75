// Runs the window suites inside a real toolkit application object (under Xvfb in ./test.sh), so
// that wxGetApp() is the tool's own application, as in the program.
#include "app/ImageTransferApp.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

namespace {

// A failed toolkit assertion would open a dialog and wait; in a test it is a failure instead.
void FailOnAssert(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    ADD_FAILURE_AT(file.c_str(), line)
        << "toolkit assertion in " << function << ": " << condition << " " << message;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv)) {
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
