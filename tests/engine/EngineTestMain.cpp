// Runs the engine's suite inside an application object that implements IUpdateCompletion, so that
// the engine's success notice reaches something that can be observed.
#include "tests/engine/EngineTestApp.h"
#include "tests/support/ToolkitTestRun.h"

int main(int argc, char** argv) {
    // The toolkit adopts the instance set here and deletes it when it is cleaned up.
    wxAppConsole::SetInstance(new VelaTest::CEngineTestApp);
    return VelaTest::RunTestsInToolkit(argc, argv);
}
