// The tool's only window: logo, OS line, status line, Update button and progress bar.
#pragma once

#include "app/Progress.h"

#include <wx/dialog.h>

class wxButton;
class wxGauge;
class wxStaticText;

// Lives on the GUI thread from start-up until it destroys itself: after a confirmed close, a
// close while no update runs, or a press of the button once it reads "Done".
class CImageTransferFrame : public wxDialog, public IProgress {
public:
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size);

    // The engine's update has ended with the instrument back on the carried version and build.
    void OnUpdateCompleted();

    void SetProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void SetStatus(const wxString& text) override;
    void SetOsText(const wxString& text) override;
    void EnableUpdate(bool enable) override;

private:
    void LoadLayout();
    void CreateBuildLabel(wxWindow* panel);
    void ShowStatusLine(const wxString& text);
    void OnUpdateButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    bool ConfirmQuitDuringUpdate(wxCloseEvent& event);

    // Where the update engine plugs in: it answers whether an update is running.
    bool IsUpdateInProgress() const;

    wxStaticText* statusText = nullptr;
    wxStaticText* osText = nullptr;
    wxStaticText* buildText = nullptr;
    wxGauge* gauge = nullptr;
    wxButton* button = nullptr;
    bool updateDone = false;

    wxDECLARE_EVENT_TABLE();
};
