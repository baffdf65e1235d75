#pragma once

#include "protocol/ui/UiMessages.h"

namespace Holm::Protocol::UI {

// The owner of a display client, as the client sees it. Called on the GUI thread from inside the
// client's reply, error and time-out handlers, and from a request whose send fails. The owner may
// send from any call. It may destroy the client from the three reply calls, each the last thing
// its handler does, but not from OnUIBroken, which can come from inside the client's own timer
// or one of its requests.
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
