// The tool's USB objects wired as the main window wires them, without a window: the port
// factory, the USB port for a Vela Sonet 2 in its main program and the update engine carrying
// the embedded container. For programs that run whole updates over the real transport with
// only the toolkit's base: the bus benchmarks, the soak and the recorder of the fuzzers' seeds.
#pragma once

#include "protocol/Progress.h"

#include <memory>
#include <vector>
#include <wx/event.h>
#include <wx/string.h>

namespace Holm::Port {
class CPortUSB;
}
namespace Holm::USB {
class CFactory;
}
class CUpdateEngine;

namespace VelaTest {

// Keeps every text the engine and its clients show, in order, and whether Update may be
// pressed. Built, used and destroyed on the toolkit's main thread; the caller runs the event
// loop (RunUntil). Errors: the constructor throws Holm::USB::XUSBException when the USB port
// cannot be made; a container that does not validate shows its text, as in the window.
class CHeadlessTool : public IProgress {
public:
    CHeadlessTool();
    ~CHeadlessTool();
    CHeadlessTool(const CHeadlessTool&) = delete;
    CHeadlessTool& operator=(const CHeadlessTool&) = delete;

    // Presses Update; false when the engine refuses (its reason is among the texts).
    bool PressUpdate();
    bool UpdateEnabled() const { return updateEnabled; }
    // The status texts and messages shown so far, oldest first.
    const std::vector<wxString>& Texts() const { return texts; }
    // The last text shown, or an empty one.
    wxString LastText() const;
    // Whether the last text is the engine's notice of an update that ended with the instrument
    // on the carried version and build.
    bool Succeeded() const;
    // Forgets the texts shown so far.
    void ClearTexts() { texts.clear(); }

    void SetProgress(int) override {}
    void ShowMessage(const wxString& text) override { texts.push_back(text); }
    void SetStatus(const wxString& text) override { texts.push_back(text); }
    void SetOsText(const wxString&) override {}
    void EnableUpdate(bool enable) override { updateEnabled = enable; }

private:
    // Takes what the chain passes on to the window: device errors and port notices.
    wxEvtHandler target;
    std::unique_ptr<Holm::USB::CFactory> factory;
    std::unique_ptr<Holm::Port::CPortUSB> usbPort;
    std::unique_ptr<CUpdateEngine> engine;
    std::vector<wxString> texts;
    bool updateEnabled = false;
};

} // namespace VelaTest
