// Runs the window suites inside a real toolkit application object (under Xvfb in ./test.sh), so
// that wxGetApp() is the tool's own application, as in the program.
#include "app/ImageTransferApp.h"
#include "tests/support/ToolkitTestRun.h"

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

int main(int argc, char** argv) {
    return VelaTest::RunTestsInToolkit(argc, argv);
}
