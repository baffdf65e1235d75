// The toolkit's entry point for the tool with its simulated instrument. The window reaches its
// application through wxGetApp() as a CImageTransferApp; the object behind it is the simulated
// one, so it is created here rather than by the toolkit's application macro, which would give
// wxGetApp() the derived type.
#include "app/sim/SimulatedApp.h"

#include <wx/init.h>

CImageTransferApp& wxGetApp() {
    return *static_cast<CImageTransferApp*>(wxApp::GetInstance());
}

int main(int argc, char** argv) {
    // The toolkit deletes the application object when its event loop has ended.
    wxApp::SetInstance(new CSimulatedApp);
    return wxEntry(argc, argv);
}
