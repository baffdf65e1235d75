#pragma once

#include "protocol/ui/UiMessages.h"

namespace Holm::Protocol::UI {

// The owner of a display client, as the client sees it. Called on the GUI thread from inside the
// client's reply, error and time-out handlers; each call is the last thing the client does in
// that handler, so the owner may send from it or destroy the client.
class IUIFinish {
public:
    // The begin was answered; failed when the instrument refused it.
    virtual void UIBeginFinished(bool failed) = 0;
    // The end was answered; failed when the instrument refused it.
    virtual void UIEndFinished(bool failed) = 0;
    // The display query was answered: count entries from displays (0 when failed). The entries
    // live as long as the client.
    virtual void OnInfoRecevied(bool failed, unsigned count,
                                const Tarn::Protocol::UI::DisplayInfo* displays) = 0;
    // The client has broken down through a time-out or a port error and will answer nothing
    // more; called once, in whatever state the owner is.
    virtual void OnUIBroken() = 0;

protected:
    ~IUIFinish() = default;
};

} // namespace Holm::Protocol::UI
