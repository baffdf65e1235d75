/*
 * Checks how posted events run through a chain of linked handlers and how an event is cloned. Each
 * chain test links recording handlers to an owner, posts one event, pumps the application's queue
 * and compares the text the handlers appended to a shared trace. The trace therefore shows both
 * the order of the visits and where they stopped. Handlers have to be linked before the post and
 * are unlinked again before the test ends. The clone test stands apart and needs no handler.
 */
#include "usb/EventHandlerEx.h"
#include "usb/Event.h"

#include <gtest/gtest.h>

#include <string>
#include <wx/app.h>

namespace {

using Holm::CEventHandlerEx;
using Holm::USB::CEvent;
using Holm::USB::EVT_USB_DEVICE_ARRIVED;

// A chain element that notes the events it sees and consumes or skips them.
class CNamedHandler : public CEventHandlerEx {
public:
    CNamedHandler(std::string name, std::string* trace, bool consumes)
        : CEventHandlerEx(wxID_ANY), m_name(std::move(name)), m_trace(trace), m_consumes(consumes) {
        // Bound to the object itself, so the handler reacts wherever it stands: as a target, as a
        // pushed element or posting to itself.
        Bind(EVT_USB_DEVICE_ARRIVED, &CNamedHandler::OnArrived, this);
    }

private:
    void OnArrived(CEvent& event) {
        *m_trace += m_name + ":" + std::to_string(event.GetId()) + " ";
        // A skipped event goes on to the next handler in the chain; an unskipped one ends its way
        // here.
        event.Skip(!m_consumes);
    }

    std::string m_name;
    std::string* m_trace;
    bool m_consumes;
};

class EventChainTest : public testing::Test {
protected:
    void Post() {
        // The event is made with id 0, so the 42 in the expected traces has to come from the
        // owner.
        CEvent event(EVT_USB_DEVICE_ARRIVED, 0);
        owner.PostEvent(event);
        // Runs the queued event now, so the trace is complete when Post returns.
        wxAppConsole::GetInstance()->ProcessPendingEvents();
    }

    // Declared ahead of the handlers that keep its address: members are destroyed in reverse
    // order, so the string outlives them.
    std::string trace;
    CEventHandlerEx owner{42};
    CNamedHandler window{"window", &trace, true};
    CNamedHandler port{"port", &trace, false};
    CNamedHandler older{"older", &trace, false};
    CNamedHandler newer{"newer", &trace, false};
};

// Events visit the newest handler first, then older ones, then the owner's first target; each
// carries the poster's id.
TEST_F(EventChainTest, PostedEventsTravelFromTheNewestHandler) {
    owner.SetTarget(&window);
    CEventHandlerEx::PushHandler(&owner, &port);
    CEventHandlerEx::PushHandler(&owner, &older);
    CEventHandlerEx::PushHandler(&owner, &newer);
    Post();
    EXPECT_EQ(trace, "newer:42 older:42 port:42 window:42 ");
    // Only pushed handlers are taken out; window was set as the target and is not one of them.
    for (wxEvtHandler* handler : {&newer, &older, &port}) {
        EXPECT_TRUE(CEventHandlerEx::RemoveHandler(&owner, handler));
    }
}

TEST_F(EventChainTest, ConsumedEventsGoNoFurther) {
    owner.SetTarget(&window);
    CNamedHandler stream("stream", &trace, true);
    CEventHandlerEx::PushHandler(&owner, &port);
    CEventHandlerEx::PushHandler(&owner, &stream);
    Post();
    EXPECT_EQ(trace, "stream:42 ");
    // stream is a local that dies before the fixture's owner does, so it has to leave the chain
    // here.
    CEventHandlerEx::RemoveHandler(&owner, &stream);
    CEventHandlerEx::RemoveHandler(&owner, &port);
}

struct SRemoval {
    const char* name;
    const char* remaining;
};

class EventChainRemovalTest : public EventChainTest,
                              public testing::WithParamInterface<SRemoval> {};

// Taking out the first, a middle or the last element keeps the rest of the chain whole.
TEST_P(EventChainRemovalTest, RemovedHandlerSeesNothing) {
    owner.SetTarget(&window);
    CEventHandlerEx::PushHandler(&owner, &port);
    CEventHandlerEx::PushHandler(&owner, &older);
    CEventHandlerEx::PushHandler(&owner, &newer);
    const std::string name = GetParam().name;
    // A name other than "newer" and "older" selects port, which was pushed first and so stands
    // last before window.
    wxEvtHandler* removed = name == "newer"   ? static_cast<wxEvtHandler*>(&newer)
                            : name == "older" ? static_cast<wxEvtHandler*>(&older)
                                              : static_cast<wxEvtHandler*>(&port);
    ASSERT_TRUE(CEventHandlerEx::RemoveHandler(&owner, removed));
    EXPECT_EQ(removed->GetNextHandler(), nullptr);
    EXPECT_EQ(removed->GetPreviousHandler(), nullptr);
    // A handler already taken out is not found again, which the result reports as false.
    EXPECT_FALSE(CEventHandlerEx::RemoveHandler(&owner, removed));
    Post();
    EXPECT_EQ(trace, GetParam().remaining);
    // One of the three is already out, so the results are not checked here.
    for (wxEvtHandler* handler : {&newer, &older, &port}) {
        CEventHandlerEx::RemoveHandler(&owner, handler);
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, EventChainRemovalTest,
                         testing::Values(SRemoval{"newer", "older:42 port:42 window:42 "},
                                         SRemoval{"older", "newer:42 port:42 window:42 "},
                                         SRemoval{"port", "newer:42 older:42 window:42 "}));

TEST(EventHandlerEx, PostsToItselfWithoutATarget) {
    std::string trace;
    CNamedHandler alone("alone", &trace, true);
    CEvent event(EVT_USB_DEVICE_ARRIVED, 0);
    alone.PostEvent(event);
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    // The handler was made with wxID_ANY, so the expected id is asked from it instead of being
    // written as a number.
    EXPECT_EQ(trace, "alone:" + std::to_string(alone.GetId()) + " ");
}

// A clone carries every field, the bytes copied.
TEST(USBEvents, CloneCopiesEveryField) {
    Holm::USB::CIOEvent event(Holm::USB::EVT_USB_STREAM_READ, 7);
    const uint8_t bytes[] = {1, 2, 3};
    event.deviceIndex = 4;
    event.text = "text";
    event.result = {8, 31};
    event.SetData(bytes, 3);
    event.tag = 99;
    event.sequence = 5;
    std::unique_ptr<wxEvent> clone(event.Clone());
    auto* copy = dynamic_cast<Holm::USB::CIOEvent*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // Emptied before the clone is examined: the length and bytes checked below can then come only
    // from the clone's own copy.
    event.SetData(nullptr, 0);
    EXPECT_EQ(copy->GetId(), 7);
    EXPECT_EQ(copy->GetEventType(), Holm::USB::EVT_USB_STREAM_READ);
    EXPECT_EQ(copy->deviceIndex, 4);
    EXPECT_EQ(copy->text, "text");
    EXPECT_EQ(copy->result.code, 8);
    EXPECT_EQ(copy->result.systemError, 31u);
    // Stops the test on a wrong length, since the next check reads three bytes through the
    // pointer.
    ASSERT_EQ(copy->GetLength(), 3);
    EXPECT_EQ(std::vector<uint8_t>(copy->GetData(), copy->GetData() + 3),
              std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(copy->tag, 99u);
    EXPECT_EQ(copy->sequence, 5);
}

} // namespace
