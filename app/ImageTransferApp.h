// The application object: names the program, builds the main window and keeps the computer awake
// while an update runs.
#pragma once

#include "app/ImageTransferFrame.h"
#include "update/UpdateCompletion.h"

#include <wx/app.h>
#include <wx/weakref.h>

class CImageTransferApp : public wxApp, public IUpdateCompletion {
public:
    bool OnInit() override;
    int OnExit() override;

    // Forwards the engine's success notice to the main window, while it lives, whichever window
    // is on top. GUI thread.
    void OnUpdateCompleted() override;
    // The same for an update that ended without success.
    void OnUpdateFailed() override;
    // The window that hears of a completed update, and the toolkit's top window; OnInit sets the
    // window it builds. GUI thread.
    void SetMainWindow(CImageTransferFrame* frame);
    // false: the system must stay awake until told otherwise; true: it may sleep again. GUI thread.
    void AllowSystemSleep(bool allow);

private:
    // Cleared by the toolkit when the window is destroyed.
    wxWeakRef<CImageTransferFrame> mainWindow;
};

wxDECLARE_APP(CImageTransferApp);
