#include "app/ImageTransferApp.h"

#include "app/Product.h"
#include "platform/Win32.h"

#include <wx/config.h>

bool CImageTransferApp::OnInit() {
    if (!wxApp::OnInit()) {
        return false;
    }
    SetVendorName(kVendorName);
    const wxString name = wxString::Format(kAppNameFormat, kModelName);
    SetAppName(name);
    auto* frame = new CImageTransferFrame(name, wxDefaultPosition, wxDefaultSize);
    SetMainWindow(frame);
    frame->Show();
    SetForegroundWindow(frame->GetHandle());
    return true;
}

int CImageTransferApp::OnExit() {
    delete wxConfigBase::Set(nullptr);
    return 0;
}

void CImageTransferApp::SetMainWindow(CImageTransferFrame* frame) {
    mainWindow = frame;
    SetTopWindow(frame);
}

// The main window, not whichever window is on top (a message dialog may be); once the main window
// is gone there is nobody to tell.
void CImageTransferApp::OnUpdateCompleted() {
    if (mainWindow) {
        mainWindow->OnUpdateCompleted();
    }
}

void CImageTransferApp::OnUpdateFailed() {
    if (mainWindow) {
        mainWindow->OnUpdateFailed();
    }
}

void CImageTransferApp::AllowSystemSleep(bool allow) {
    SetThreadExecutionState(allow ? ES_CONTINUOUS : ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}
