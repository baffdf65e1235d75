// The tool's only window: logo, OS line, status line, Update button and progress bar.
#pragma once

#include "history/HistoryFile.h"
#include "history/UpdateRecord.h"
#include "protocol/Progress.h"

#include <cstdint>
#include <memory>
#include <wx/dialog.h>

namespace Holm::Port {
class CPortUSB;
class CPortUSBEventEx;
} // namespace Holm::Port
namespace Holm::USB {
class CEvent;
class CFactory;
} // namespace Holm::USB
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
    // Reaches the instrument over USB: builds the port factory, the USB port (for a Vela Sonet 2
    // in its main program) and the update engine, and deletes them in the opposite order.
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    // Reaches the instrument through the given port, which is not owned and must outlive the
    // window; no USB objects are built.
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                        Tarn::Port::CPortUSBBase* port);
    ~CImageTransferFrame() override;

    // The engine's update has ended with the instrument back on the carried version and build.
    void OnUpdateCompleted();
    // The engine's update has ended without success; the status line says why.
    void OnUpdateFailed();

    void SetProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void SetStatus(const wxString& text) override;
    void SetOsText(const wxString& text) override;
    void EnableUpdate(bool enable) override;

private:
    void Build(Tarn::Port::CPortUSBBase* port);
    void LoadLayout();
    void CreateBuildLabel(wxWindow* panel);
    void ShowStatusLine(const wxString& text);
    void CheckEmbeddedImage();
    // Finds the container among the program's resources; false, with the reason in the status
    // line, when it cannot be reached.
    bool LocateEmbeddedImage();
    void OnUpdateButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    bool ConfirmQuitDuringUpdate(wxCloseEvent& event);
    void OnFactoryError(Holm::USB::CEvent& event);
    // The history: a record from a started update to its outcome; a window closed before the
    // outcome leaves it interrupted.
    void StartHistoryRecord();
    void RecordText(const wxString& text);
    void FinishHistoryRecord(History::EOutcome outcome);
    void OnPortAccessDenied(Holm::Port::CPortUSBEventEx& event);

    wxStaticText* statusText = nullptr;
    wxStaticText* osText = nullptr;
    wxStaticText* buildText = nullptr;
    wxGauge* gauge = nullptr;
    wxButton* button = nullptr;
    bool updateDone = false;
    std::unique_ptr<Holm::USB::CFactory> factory;
    std::unique_ptr<Holm::Port::CPortUSB> usbPort;
    std::unique_ptr<CUpdateEngine> engine;
    Tarn::Port::CPortUSBBase* enginePort = nullptr; // the engine's; not owned
    const std::uint8_t* imageData = nullptr;        // the embedded container; not owned
    std::uint32_t imageSize = 0;
    History::CHistoryFile historyFile{History::DefaultHistoryDirectory()};
    std::unique_ptr<History::CUpdateRecord> historyRecord;

    wxDECLARE_EVENT_TABLE();
};
