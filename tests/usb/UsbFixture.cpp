/*
 * Records what the device manager and its streams report, and gives tests the steps to attach
 * devices, open streams and wait. Manager callbacks reach the owner, which notes each as a line of
 * text and then posts an event to the window, while stream events go to the port recorder. The
 * attach helpers find a device's slot by watching the owner's list grow and reading the number out
 * of its last line, so the wording of those lines matters to the helpers as well as to the tests.
 */
#include "tests/usb/UsbFixture.h"

#include "port/ProtocolBase.h"
#include "protocol/ctrl/CtrlBase.h"
#include "tests/support/Frames.h"

#include <algorithm>
#include <wx/app.h>

namespace VelaTest {

using Holm::USB::CEvent;
using Holm::USB::CIOEvent;
using Holm::USB::CResultEvent;
using Holm::USB::SUSBResult;

namespace {} // namespace

// The event types are created at program start in another file: they are read here, at run time.
CEventRecorder::CEventRecorder() {
    for (const wxEventType type :
         {Holm::USB::EVT_USB_STREAM_OPENED, Holm::USB::EVT_USB_STREAM_REMOVED,
          Holm::USB::EVT_USB_DEVICE_ARRIVED, Holm::USB::EVT_USB_DEVICE_REMOVED,
          Holm::USB::EVT_USB_DEVICE_IN_USE, Holm::USB::EVT_USB_DEVICE_ERROR}) {
        Bind(wxEventTypeTag<CEvent>(type), &CEventRecorder::Record, this);
    }
    // The lambda passes the event on by reference to the base class, so its dynamic type survives
    // for the casts in Record.
    Bind(Holm::USB::EVT_USB_STREAM_ERROR, [this](CResultEvent& event) { Record(event); });
    for (const wxEventType type :
         {Holm::USB::EVT_USB_STREAM_READ, Holm::USB::EVT_USB_STREAM_INTERRUPT,
          Holm::USB::EVT_USB_STREAM_WRITE}) {
        Bind(wxEventTypeTag<CIOEvent>(type), [this](CIOEvent& event) { Record(event); });
    }
}

// Flattens an event into one record. The casts fill in only what the event's class carries; the
// rest keeps the defaults set here. Data bytes are copied, so the record outlives the event, and
// the length is taken even when there is no data.
void CEventRecorder::Record(CEvent& event) {
    SRecordedEvent recorded{event.GetEventType(), event.deviceIndex, {}, {}, 0, 0, -1};
    if (auto* withResult = dynamic_cast<CResultEvent*>(&event)) {
        recorded.result = withResult->result;
    }
    if (auto* io = dynamic_cast<CIOEvent*>(&event)) {
        if (io->GetData() != nullptr) {
            recorded.data.assign(io->GetData(), io->GetData() + io->GetLength());
        }
        recorded.length = io->GetLength();
        recorded.tag = io->tag;
        recorded.sequence = io->sequence;
    }
    events.push_back(recorded);
}

size_t CEventRecorder::Count(wxEventType type) const {
    return Of(type).size();
}

// Keeps the order of arrival, so index 0 is the earliest event of that type.
std::vector<SRecordedEvent> CEventRecorder::Of(wxEventType type) const {
    std::vector<SRecordedEvent> found;
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [type](const SRecordedEvent& event) { return event.type == type; });
    return found;
}

std::vector<wxEventType> CEventRecorder::Types() const {
    std::vector<wxEventType> types;
    for (const SRecordedEvent& event : events) {
        types.push_back(event.type);
    }
    return types;
}

CTestOwner::CTestOwner(wxEvtHandler* window) : CEventHandlerEx(wxID_ANY) {
    SetTarget(window);
}

// The call is noted before the event is posted, so whoever sees the event at the window also finds
// the call in the list.
void CTestOwner::OnDeviceArrived(int index) {
    Note("arrived " + std::to_string(index));
    Post(Holm::USB::EVT_USB_DEVICE_ARRIVED, index);
}

void CTestOwner::OnDeviceRemoved(int index) {
    Note("removed " + std::to_string(index));
    Post(Holm::USB::EVT_USB_DEVICE_REMOVED, index);
}

// For slot 4 and code 2 the line reads "device error 4 code 2"; the slot has to come first, as
// LastReportedSlot takes the first number.
void CTestOwner::OnDeviceError(int index, const SUSBResult& result) {
    Note("device error " + std::to_string(index) + " code " + std::to_string(result.code));
    Post(result.code == Holm::USB::USB_DEVICE_IN_USE ? Holm::USB::EVT_USB_DEVICE_IN_USE
                                                     : Holm::USB::EVT_USB_DEVICE_ERROR,
         index);
}

void CTestOwner::OnError(const SUSBResult& result) {
    Note("error code " + std::to_string(result.code));
    Post(Holm::USB::EVT_USB_DEVICE_ERROR, Holm::USB::kNoDevice);
}

void CTestOwner::Post(wxEventType type, int index) {
    CEvent event(type, GetId());
    event.deviceIndex = index;
    PostEvent(event);
}

void CTestOwner::Note(const std::string& call) {
    const std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(call);
}

// Returns a copy made under the lock, so callers can walk it while further calls are noted.
std::vector<std::string> CTestOwner::Calls() const {
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

// Compares whole lines: "removed 1" does not count "removed 12".
size_t CTestOwner::CountOf(const std::string& call) const {
    const std::vector<std::string> calls = Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

CUsbTest::CUsbTest() : manager(new CCountingManager(&owner, kSlotCount)) {}

// The manager goes first, so it is no longer there to report the devices leaving.
CUsbTest::~CUsbTest() {
    manager.reset();
    devices.clear();
    scripted.clear();
}

int CUsbTest::Attach(const std::string& name, const std::vector<std::string>& options) {
    // Counted before the device exists; counted afterwards, a quick arrival would already be
    // included and the wait would miss it.
    const size_t reports = owner.Calls().size();
    devices.push_back(std::make_unique<CDeviceProcess>(bus, name, options));
    return AwaitReport(reports, name);
}

int CUsbTest::AttachScripted(const std::string& name, const SScriptedIdentity& identity) {
    const size_t reports = owner.Calls().size();
    scripted.push_back(std::make_unique<CScriptedDevice>(bus, name, identity));
    return AwaitReport(reports, name);
}

// Whichever report comes next ends the wait; the name serves only the failure message. On a
// timeout the test is marked failed but runs on with slot -1.
int CUsbTest::AwaitReport(size_t reports, const std::string& name) {
    if (!RunUntil([&] { return owner.Calls().size() > reports; })) {
        ADD_FAILURE() << "no report for " << name;
        return -1;
    }
    return LastReportedSlot();
}

// Needs at least one noted call, since back() on an empty list is undefined.
int CUsbTest::LastReportedSlot() const {
    const std::string call = owner.Calls().back();
    const size_t digits = call.find_first_of("0123456789");
    return digits == std::string::npos ? -1 : std::stoi(call.substr(digits));
}

// A returned stream need not be open: for a device already held, the failure arrives at the port
// as an error event.
std::unique_ptr<Holm::USB::CStreamDuplex> CUsbTest::OpenStream(int index) {
    return std::make_unique<Holm::USB::CStreamDuplex>(&owner, manager.get(), index, &port,
                                                      wxID_ANY);
}

int CUsbTest::SendVersionQuery(Holm::USB::CStreamDuplex& stream) {
    const Bytes query =
        MakeFrame(Tarn::Port::kProtocolControl, Tarn::Protocol::Ctrl::CCtrlBase::kVersion,
                  Tarn::Protocol::Ctrl::CQryVersion::kId, {});
    // Returns the sequence number that the write's event will carry. The tag must stay equal to
    // kQueryTag in StreamTest.cpp, which is compared with it.
    return stream.WriteAsync(query.data(), static_cast<DWORD>(query.size()), 0x5EED);
}

void CUsbTest::Rescan() {
    // Read before the request, so that a rescan finishing at once still counts.
    const int before = manager->rescans;
    manager->RequestRescan();
    EXPECT_TRUE(RunUntil([&] { return manager->rescans > before; }));
}

// Counts from the start of the recording, not from this call: to wait for a second read, ask for
// 2. More events than asked for also pass.
bool CUsbTest::AwaitPortEvents(wxEventType type, size_t count) {
    return RunUntil([&] { return port.Count(type) >= count; });
}

} // namespace VelaTest
