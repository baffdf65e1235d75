// The application object the engine's suite runs in: it hears of completed updates as the tool's
// own application does, and counts them.
#pragma once

#include "update/UpdateCompletion.h"

#include <wx/app.h>

namespace VelaTest {

class CEngineTestApp : public wxAppConsole, public IUpdateCompletion {
public:
    void OnUpdateCompleted() override { ++completions; }

    int completions = 0;
};

// The running suite's application object.
inline CEngineTestApp& TestApp() {
    return *static_cast<CEngineTestApp*>(wxAppConsole::GetInstance());
}

} // namespace VelaTest
