// Runs a GoogleTest program inside the toolkit: the application object that is set up (by the
// application macro, by SetInstance, or the toolkit's own console application when neither is)
// is started, every test runs, and the toolkit is cleaned up.
#pragma once

namespace VelaTest {

// A failed toolkit assertion counts as a test failure instead of a prompt that waits. Returns the
// program's exit status.
int RunTestsInToolkit(int argc, char** argv);

} // namespace VelaTest
