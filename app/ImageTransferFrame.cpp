#include "app/ImageTransferFrame.h"

#include "app/ImageTransferApp.h"
#include "app/LayoutResource.h"
#include "app/MyXRCPanel.h"
#include "app/Product.h"
#include "platform/Win32.h"
#include "port/DeviceFilter.h"
#include "port/USBDeviceInfo.h"
#include "update/UpdateEngine.h"
#include "usb/Event.h"
#include "usbport/Factory.h"
#include "usbport/PortUSB.h"
#include "usbport/PortUSBEvent.h"

#include <optional>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "app/resources/appicon.xpm"

namespace {

constexpr const char* kQuitQuestion = "Update is in progress. Are you sure you want to quit?";
constexpr const char* kQuitCaption = "Vela Update Tool";
constexpr const char* kAccessDeniedCaption = "Unable To Contact %s";
constexpr const char* kAccessDeniedText =
    "Unable to contact the %s connected to the USB-port. The instrument appears to be in use by "
    "another application.\n\nPlease make sure that you have no other Vela applications running, "
    "then re-connect instrument or restart this application.";

// The firmware container among the program's resources.
constexpr int kContainerResourceId = 101;
constexpr const char* kContainerResourceType = "BIN";

constexpr const char* kProgramName = "vela-os-update";

// The toolkit's 8-bit text: device texts come as Latin-1 and go back as they came.
std::string EightBit(const wxString& text) {
    const wxCharBuffer bytes = text.To8BitData();
    return std::string(bytes.data(), bytes.length());
}

// The build label's text colour: the panel's background darkened, each channel wrapping at 0.
wxColour BuildLabelColour(const wxColour& background) {
    return wxColour(static_cast<unsigned char>(background.Red() - 80),
                    static_cast<unsigned char>(background.Green() - 16),
                    static_cast<unsigned char>(background.Blue() - 16), 255);
}

// The text colour of the OS line and the status line. The panel's red is fixed, and a theme's
// text colour (dark grey on most desktops) reads at under 2:1 on it; white reads at about 6.9:1.
wxColour PanelTextColour() {
    return wxColour(255, 255, 255);
}

} // namespace

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos,
                                         const wxSize& size)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog") {
    const CDeviceFilter filter(kVelaSonetProductId, kProgramKindMain);
    factory = std::make_unique<Holm::USB::CFactory>(this, wxID_ANY);
    usbPort = std::make_unique<Holm::Port::CPortUSB>(factory.get(), filter, this, false);
    Build(usbPort.get());
}

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos,
                                         const wxSize& size, Tarn::Port::CPortUSBBase* port)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog") {
    Build(port);
}

CImageTransferFrame::~CImageTransferFrame() {
    FinishHistoryRecord(History::EOutcome::Interrupted);
    engine.reset();
    usbPort.reset();
    factory.reset();
}

void CImageTransferFrame::Build(Tarn::Port::CPortUSBBase* port) {
    LoadLayout();
    SetIcon(wxICON(APPICON));
    enginePort = port;
    engine = std::make_unique<CUpdateEngine>(this, port);
    if (LocateEmbeddedImage()) {
        CheckEmbeddedImage();
    }
}

// The container travels inside the program; a damaged one is reported in the status line and the
// window stays usable.
void CImageTransferFrame::CheckEmbeddedImage() {
    if (engine->CheckImage(imageData, imageSize)) {
        SetStatus(CUpdateEngine::ConnectPrompt());
        Centre(wxBOTH);
    }
}

bool CImageTransferFrame::LocateEmbeddedImage() {
    HRSRC resource =
        FindResourceA(nullptr, MAKEINTRESOURCEA(kContainerResourceId), kContainerResourceType);
    if (resource == nullptr) {
        SetStatus("ERROR: FindResource: Unable to find resource.");
        return false;
    }
    HGLOBAL loaded = LoadResource(nullptr, resource);
    if (loaded == nullptr) {
        SetStatus("ERROR: LoadResource: Unable to load bin file resource.");
        return false;
    }
    const void* data = LockResource(loaded);
    if (data == nullptr) {
        SetStatus("ERROR: LockResource: Unable to lock bin file resource.");
        return false;
    }
    imageData = static_cast<const std::uint8_t*>(data);
    imageSize = SizeofResource(nullptr, resource);
    return true;
}

void CImageTransferFrame::LoadLayout() {
    LoadLayoutResource();
    updateDone = false;

    auto* panel = new myXRCPanel;
    wxXmlResource::Get()->LoadPanel(panel, this, "ID_PANEL");
    osText = XRCCTRL(*panel, "ID_OS_STATIC_TEXT", wxStaticText);
    statusText = XRCCTRL(*panel, "ID_STATIC_TEXT", wxStaticText);
    button = XRCCTRL(*panel, "ID_UPDATE_BUTTON", wxButton);
    gauge = XRCCTRL(*panel, "ID_PROGRESS_BAR", wxGauge);
    osText->SetForegroundColour(PanelTextColour());
    statusText->SetForegroundColour(PanelTextColour());
    button->Disable();
    CreateBuildLabel(panel);
    statusText->Wrap(statusText->GetMinSize().GetWidth());

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(panel, 1, 0, 0);
    SetSizerAndFit(sizer);
}

// The layout may carry its own build label; when it does not, the window draws one in its corner.
void CImageTransferFrame::CreateBuildLabel(wxWindow* panel) {
    buildText = wxDynamicCast(panel->FindWindow(XRCID("ID_APP_BUILD_STATIC_TEXT")), wxStaticText);
    if (buildText == nullptr) {
        buildText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxPoint(4, 4), wxDefaultSize, 0,
                                     "staticText");
        buildText->SetBackgroundColour(panel->GetBackgroundColour());
        buildText->SetForegroundColour(BuildLabelColour(panel->GetBackgroundColour()));
    }
    buildText->SetLabel(wxString::Format("b%d", kToolBuild));
}

void CImageTransferFrame::OnUpdateCompleted() {
    wxGetApp().AllowSystemSleep(true);
    button->SetLabel("Done");
    button->Enable();
    updateDone = true;
    FinishHistoryRecord(History::EOutcome::Succeeded);
}

void CImageTransferFrame::StartHistoryRecord() {
    const CUSBDeviceInfo* device = enginePort->GetDeviceInfo();
    History::SInstrument instrument;
    std::optional<History::SVersion> before;
    if (device != nullptr) {
        instrument = {usbPort ? usbPort->GetDevicePath() : std::string(),
                      EightBit(device->GetDeviceString()), EightBit(device->GetProductName())};
        if (device->GetImageKind() == kImageKindOperatingSystem) {
            before = History::SVersion{device->GetVersion(), device->GetBuild()};
        }
    }
    historyRecord =
        std::make_unique<History::CUpdateRecord>(historyFile, kProgramName, instrument, before);
}

void CImageTransferFrame::RecordText(const wxString& text) {
    if (historyRecord) {
        const std::string bytes = EightBit(text);
        historyRecord->AddText(bytes, History::IsErrorText(bytes));
    }
}

// The instrument's record now is what it came back with.
void CImageTransferFrame::FinishHistoryRecord(History::EOutcome outcome) {
    if (!historyRecord) {
        return;
    }
    std::optional<History::SVersion> after;
    const CUSBDeviceInfo* device = enginePort->GetDeviceInfo();
    if (outcome == History::EOutcome::Succeeded && device != nullptr) {
        after = History::SVersion{device->GetVersion(), device->GetBuild()};
    }
    historyRecord->Finish(outcome, after);
    historyRecord.reset();
}

// The system may sleep again: nothing more is written to the instrument.
void CImageTransferFrame::OnUpdateFailed() {
    wxGetApp().AllowSystemSleep(true);
    FinishHistoryRecord(History::EOutcome::Failed);
}

void CImageTransferFrame::SetProgress(int percent) {
    gauge->SetValue(percent);
}

void CImageTransferFrame::ShowMessage(const wxString& text) {
    ShowStatusLine(text);
    RecordText(text);
}

void CImageTransferFrame::SetStatus(const wxString& text) {
    ShowStatusLine(text);
    RecordText(text);
}

// The status line keeps the layout's width; a text too long for it wraps onto more lines and the
// window grows to show them all, so that no message is ever cut off.
void CImageTransferFrame::ShowStatusLine(const wxString& text) {
    const int height = statusText->GetBestSize().GetHeight();
    statusText->SetLabel(text);
    statusText->Wrap(statusText->GetMinSize().GetWidth());
    if (statusText->GetBestSize().GetHeight() != height) {
        GetSizer()->SetSizeHints(this);
        Layout();
    }
}

void CImageTransferFrame::SetOsText(const wxString& text) {
    osText->SetLabel(text);
}

void CImageTransferFrame::EnableUpdate(bool enable) {
    if (updateDone && !enable) {
        updateDone = false;
        button->SetLabel("Send");
    }
    button->Enable(enable);
}

void CImageTransferFrame::OnUpdateButton(wxCommandEvent&) {
    if (updateDone) {
        Destroy();
        return;
    }
    button->Disable();
    // Kept awake before the start: an update can fail inside StartUpdate and let it sleep again.
    wxGetApp().AllowSystemSleep(false);
    // Recorded from the press: a start the engine refuses is a failed update with its reason.
    StartHistoryRecord();
    if (!engine->StartUpdate(imageData, imageSize)) {
        wxGetApp().AllowSystemSleep(true);
        FinishHistoryRecord(History::EOutcome::Failed);
    }
}

void CImageTransferFrame::OnClose(wxCloseEvent& event) {
    if (!engine->IsBusy() || ConfirmQuitDuringUpdate(event)) {
        Destroy();
    }
}

// Asks whether to quit during an update; true when the window should go. A "No" keeps it open
// where the close can be vetoed; a close that cannot be vetoed goes ahead.
bool CImageTransferFrame::ConfirmQuitDuringUpdate(wxCloseEvent& event) {
    auto* question = new wxMessageDialog(this, kQuitQuestion, kQuitCaption, wxYES_NO);
    const int answer = question->ShowModal();
    question->Destroy();
    if (answer == wxID_YES) {
        return true;
    }
    if (answer == wxID_NO) {
        if (!event.CanVeto()) {
            return true;
        }
        event.Veto();
    }
    return false;
}

void CImageTransferFrame::OnFactoryError(Holm::USB::CEvent& event) {
    ShowMessage(event.text);
}

void CImageTransferFrame::OnPortAccessDenied(Holm::Port::CPortUSBEventEx&) {
    wxMessageDialog warning(this, wxString::Format(kAccessDeniedText, kModelName),
                            wxString::Format(kAccessDeniedCaption, kModelName),
                            wxOK | wxICON_EXCLAMATION);
    warning.ShowModal();
}

// The event table stands last: the formatter leaves it as written from here on.
// clang-format off
wxBEGIN_EVENT_TABLE(CImageTransferFrame, wxDialog)
    EVT_BUTTON(XRCID("ID_UPDATE_BUTTON"), CImageTransferFrame::OnUpdateButton)
    EVT_CLOSE(CImageTransferFrame::OnClose)
    EVT_USB_EVENT(Holm::USB::EVT_USB_DEVICE_ERROR, wxID_ANY, CImageTransferFrame::OnFactoryError)
    EVT_PORT_USB_EVENT_EX(Holm::Port::EVT_PORT_USB_ACCESS_DENIED, wxID_ANY,
                          CImageTransferFrame::OnPortAccessDenied)
wxEND_EVENT_TABLE()
