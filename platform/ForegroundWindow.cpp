// SetForegroundWindow on POSIX: a toolkit window's native handle is its GtkWidget.
#include "platform/Win32.h"

#include <gtk/gtk.h>

// The layer's own windows are small table numbers, never a widget's address: they are refused
// before anything looks behind them.
constexpr std::uintptr_t kLowestWidgetAddress = 0x10000;

BOOL SetForegroundWindow(HWND window) {
    if (reinterpret_cast<std::uintptr_t>(window) < kLowestWidgetAddress || !GTK_IS_WINDOW(window)) {
        return FALSE;
    }
    gtk_window_present(GTK_WINDOW(window));
    return TRUE;
}
