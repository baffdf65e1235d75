// Shared helpers of the window suites: the window's controls found as the user sees them, and
// modal questions answered without showing them.
#pragma once

#include "app/ImageTransferFrame.h"
#include "platform/Win32.h"

#include <wx/button.h>
#include <wx/eventfilter.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <string>
#include <vector>

// The status line wraps long texts onto several lines; this undoes the wrapping.
inline std::string Unwrapped(const wxString& label) {
    wxString text = label;
    text.Replace("\n", " ");
    return text.ToStdString();
}

inline wxButton* UpdateButton(wxWindow* frame) {
    return XRCCTRL(*frame, "ID_UPDATE_BUTTON", wxButton);
}
inline wxGauge* ProgressBar(wxWindow* frame) {
    return XRCCTRL(*frame, "ID_PROGRESS_BAR", wxGauge);
}
inline std::string StatusLine(wxWindow* frame) {
    return Unwrapped(XRCCTRL(*frame, "ID_STATIC_TEXT", wxStaticText)->GetLabel());
}
inline std::string OsLine(wxWindow* frame) {
    return XRCCTRL(*frame, "ID_OS_STATIC_TEXT", wxStaticText)->GetLabel().ToStdString();
}

// The execution state in force on this thread now, read back without changing it for good.
inline EXECUTION_STATE ExecutionState() {
    const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
    SetThreadExecutionState(state);
    return state;
}

// Presses a button the way a click does: the button's own click event.
inline void Press(wxButton* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

// Every text the status line showed, each once in a row: the line is read before the toolkit hands
// out each event and on each look of a wait, so a text replaced within one event is the only one
// it can miss.
class CStatusLog : public wxEventFilter {
public:
    explicit CStatusLog(wxWindow* frame) : line(XRCCTRL(*frame, "ID_STATIC_TEXT", wxStaticText)) {
        wxEvtHandler::AddFilter(this);
        Look();
    }
    CStatusLog(const CStatusLog&) = delete;
    CStatusLog& operator=(const CStatusLog&) = delete;
    ~CStatusLog() override { Stop(); }

    int FilterEvent(wxEvent&) override {
        Look();
        return Event_Skip;
    }
    // Reads the line now.
    void Look() {
        if (line == nullptr) {
            return;
        }
        const std::string text = Unwrapped(line->GetLabel());
        if (texts.empty() || texts.back() != text) {
            texts.push_back(text);
        }
    }
    // Stops reading: the window is about to go.
    void Stop() {
        if (line != nullptr) {
            wxEvtHandler::RemoveFilter(this);
            line = nullptr;
        }
    }

    std::vector<std::string> texts;

private:
    wxStaticText* line;
};

// Answers every modal dialog with a fixed answer and keeps what each one asked.
class CModalAnswer : public wxModalDialogHook {
public:
    struct SQuestion {
        std::string message;
        std::string caption;
        long style;
    };

    explicit CModalAnswer(int answer) : answer(answer) { Register(); }
    ~CModalAnswer() override { Unregister(); }

    std::vector<SQuestion> questions;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = wxDynamicCast(dialog, wxMessageDialog);
        questions.push_back({box ? box->GetMessage().ToStdString() : std::string(),
                             dialog->GetTitle().ToStdString(),
                             box ? box->GetMessageDialogStyle() : 0});
        return answer;
    }
    void Exit(wxDialog*) override {}

private:
    int answer;
};
