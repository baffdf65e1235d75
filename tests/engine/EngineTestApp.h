// The application object the engine's suite runs in: it hears of the updates' outcomes as the
// tool's own application does, and counts them.
#pragma once

#include "update/UpdateCompletion.h"

#include <wx/app.h>

namespace VelaTest {

class CEngineTestApp : public wxAppConsole, public IUpdateCompletion {
public:
    void OnUpdateCompleted() override { ++completions; }
    void OnUpdateFailed() override { ++failures; }

    int completions = 0;
    int failures = 0;
};

// The running suite's application object.
inline CEngineTestApp& TestApp() {
    return *static_cast<CEngineTestApp*>(wxAppConsole::GetInstance());
}

} // namespace VelaTest
