// Runs the window suites inside a real toolkit application object (under Xvfb in ./test.sh), so
// that wxGetApp() is the tool's own application, as in the program. The window's update history
// goes to a state directory of the run's own, never the user's.
#include "app/ImageTransferApp.h"
#include "tests/support/ToolkitTestRun.h"

#include <cstdlib>
#include <filesystem>
#include <string>

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

int main(int argc, char** argv) {
    std::string state = (std::filesystem::temp_directory_path() / "vela-state-XXXXXX").string();
    if (mkdtemp(state.data()) == nullptr) {
        return 1;
    }
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const int result = VelaTest::RunTestsInToolkit(argc, argv);
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return result;
}
