#pragma once

#include <atomic>
#include <wx/event.h>

namespace Holm {

// A toolkit event handler with a target and an id: what it posts goes to its target (the head of
// its chain of handlers), stamped with its id. Streams, ports and the port factory derive from
// it. Thread: built, chained and destroyed on the GUI thread; PostEvent from any thread.
class CEventHandlerEx : public wxEvtHandler {
public:
    explicit CEventHandlerEx(int id) : m_id(id) {}

    void SetTarget(wxEvtHandler* target) { m_target = target; }
    wxEvtHandler* GetTarget() const { return m_target; }
    int GetId() const { return m_id; }

    // Stamps the event with this handler's id and queues a copy on the target (on this handler
    // when there is none); the toolkit delivers it on the GUI thread. Errors: none.
    void PostEvent(wxEvent& event);

    // Makes handler the first element of the owner's chain, before the owner's target (or the
    // owner itself when it has none). Errors: none.
    static void PushHandler(CEventHandlerEx* owner, wxEvtHandler* handler);
    // Takes handler out of the owner's chain and clears its links; false when it is not in it.
    static bool RemoveHandler(CEventHandlerEx* owner, wxEvtHandler* handler);

private:
    // Read by worker threads that post while the GUI thread rechains.
    std::atomic<wxEvtHandler*> m_target{nullptr};
    int m_id;
};

} // namespace Holm
