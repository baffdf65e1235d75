// The application object: names the program, builds the main window and keeps the computer awake
// while an update runs.
#pragma once

#include <wx/app.h>

class CImageTransferFrame;

class CImageTransferApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // Forwards the engine's success notice to the main window. GUI thread.
    void OnUpdateCompleted();
    // false: the system must stay awake until told otherwise; true: it may sleep again. GUI thread.
    void AllowSystemSleep(bool allow);

private:
    CImageTransferFrame* frame = nullptr; // not owned: the toolkit destroys top-level windows
};

wxDECLARE_APP(CImageTransferApp);
