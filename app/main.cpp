// The toolkit's entry point creates the application object and runs its event loop.
#include "app/ImageTransferApp.h"

wxIMPLEMENT_APP(CImageTransferApp);
