/*
 * Enters the panel class in the toolkit's run-time class table.
 */
#include "app/MyXRCPanel.h"

wxIMPLEMENT_DYNAMIC_CLASS(myXRCPanel, wxPanel);
