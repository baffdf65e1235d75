// SetForegroundWindow on POSIX: a toolkit window's native handle is its GtkWidget.
#include "platform/Win32.h"

#include <gtk/gtk.h>

BOOL SetForegroundWindow(HWND window) {
    if (window == nullptr || !GTK_IS_WINDOW(window)) {
        return FALSE;
    }
    gtk_window_present(GTK_WINDOW(window));
    return TRUE;
}
