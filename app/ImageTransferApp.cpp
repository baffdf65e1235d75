#include "app/ImageTransferApp.h"

#include "app/ImageTransferFrame.h"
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
    auto* frame = new CImageTransferFrame(name, wxDefaultPosition, wxDefaultSize, &link.Host());
    SetTopWindow(frame);
    frame->Show();
    SetForegroundWindow(frame->GetHandle());
    return true;
}

int CImageTransferApp::OnExit() {
    delete wxConfigBase::Set(nullptr);
    return 0;
}

// The main window is the toolkit's top window; the toolkit forgets it once it is destroyed.
void CImageTransferApp::OnUpdateCompleted() {
    if (auto* frame = dynamic_cast<CImageTransferFrame*>(GetTopWindow())) {
        frame->OnUpdateCompleted();
    }
}

void CImageTransferApp::AllowSystemSleep(bool allow) {
    SetThreadExecutionState(allow ? ES_CONTINUOUS : ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}
