// The tool's only window: logo, OS line, status line, Update button and progress bar.
#pragma once

#include "protocol/Progress.h"

#include <cstdint>
#include <memory>
#include <wx/dialog.h>

namespace Tarn::Port {
class CPortUSBBase;
}
class CUpdateEngine;

class wxButton;
class wxGauge;
class wxStaticText;

// Lives on the GUI thread from start-up until it destroys itself: after a confirmed close, a
// close while no update runs, or a press of the button once it reads "Done".
class CImageTransferFrame : public wxDialog, public IProgress {
public:
    // The port is where the instrument is reached; it is not owned and must outlive the window.
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                        Tarn::Port::CPortUSBBase* port);
    ~CImageTransferFrame() override;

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
    void CheckEmbeddedImage();
    void OnUpdateButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    bool ConfirmQuitDuringUpdate(wxCloseEvent& event);

    wxStaticText* statusText = nullptr;
    wxStaticText* osText = nullptr;
    wxStaticText* buildText = nullptr;
    wxGauge* gauge = nullptr;
    wxButton* button = nullptr;
    bool updateDone = false;
    std::unique_ptr<CUpdateEngine> engine;
    const std::uint8_t* imageData = nullptr; // the embedded container; not owned
    std::uint32_t imageSize = 0;

    wxDECLARE_EVENT_TABLE();
};
