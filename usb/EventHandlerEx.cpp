#include "usb/EventHandlerEx.h"

namespace Holm {

namespace {

// Sets the backward link of a chain element. The toolkit refuses such links on windows, which
// only ever end a chain, so only our own handlers get one.
void LinkBack(wxEvtHandler* element, wxEvtHandler* previous) {
    if (auto* handler = dynamic_cast<CEventHandlerEx*>(element)) {
        handler->SetPreviousHandler(previous);
    }
}

} // namespace

void CEventHandlerEx::PostEvent(wxEvent& event) {
    event.SetId(m_id);
    wxEvtHandler* target = m_target;
    (target != nullptr ? target : this)->AddPendingEvent(event);
}

void CEventHandlerEx::PushHandler(CEventHandlerEx* owner, wxEvtHandler* handler) {
    wxEvtHandler* first = owner->GetTarget();
    wxEvtHandler* next = first != nullptr ? first : owner;
    handler->SetNextHandler(next);
    LinkBack(next, handler);
    owner->SetTarget(handler);
}

bool CEventHandlerEx::RemoveHandler(CEventHandlerEx* owner, wxEvtHandler* handler) {
    wxEvtHandler* first = owner->GetTarget();
    wxEvtHandler* previous = nullptr;
    for (wxEvtHandler* element = first != nullptr ? first : owner; element != nullptr;
         element = element->GetNextHandler()) {
        if (element == handler) {
            wxEvtHandler* next = handler->GetNextHandler();
            if (previous == nullptr) {
                owner->SetTarget(next);
            } else {
                previous->SetNextHandler(next);
            }
            LinkBack(next, previous);
            handler->SetNextHandler(nullptr);
            handler->SetPreviousHandler(nullptr);
            return true;
        }
        previous = element;
    }
    return false;
}

} // namespace Holm
