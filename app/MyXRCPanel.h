// The class of the layout's main panel. It has no behaviour of its own; it exists so that the
// layout resource can name it and the toolkit can create it by that name.
#pragma once

#include <wx/panel.h>

class myXRCPanel : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(myXRCPanel);
};
