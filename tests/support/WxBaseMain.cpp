#include "tests/support/ToolkitTestRun.h"

// Test main for suites that need wxBase initialised (timers need the application's traits).
int main(int argc, char** argv) {
    return VelaTest::RunTestsInToolkit(argc, argv);
}
