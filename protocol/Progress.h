// The main window as the update engine and the image-transfer client see it: here, below both,
// so that neither reaches up into the application for it.
#pragma once

#include <wx/string.h>

// Every operation is called on the GUI thread and cannot fail. Texts replace what was shown.
class IProgress {
public:
    // Sets the progress bar, percent from 0 to 100.
    virtual void SetProgress(int percent) = 0;
    // Shows a progress report or an error in the status line.
    virtual void ShowMessage(const wxString& text) = 0;
    // Shows a plain state in the status line.
    virtual void SetStatus(const wxString& text) = 0;
    // Replaces the line that names the operating system.
    virtual void SetOsText(const wxString& text) = 0;
    // Enables or disables the Update button.
    virtual void EnableUpdate(bool enable) = 0;

protected:
    ~IProgress() = default;
};
