/*
 * Runs the real window and instrument processes on a private bus and measures the threads and
 * descriptors this process holds. The constructor takes a baseline before the test's own bus and
 * window exist. The waiting helpers then turn the event loop while they record the status line.
 * TearDown destroys the window, ends the instruments and compares a fresh count with the baseline.
 */
#include "tests/app/WindowBusFixture.h"

#include "tests/support/EventLoop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace VelaTest {

namespace {

// Threads end and descriptors close a moment after the objects that own them are gone.
constexpr auto kSettleTime = std::chrono::seconds(5);

// For /proc/self/fd the count includes the descriptor of the iterator itself; every count carries
// the same extra one, so comparisons are unaffected.
size_t EntryCount(const char* directory) {
    const std::filesystem::directory_iterator entries(directory);
    return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

SProcessResources Count() {
    return {EntryCount("/proc/self/task"), EntryCount("/proc/self/fd")};
}

bool operator==(const SProcessResources& a, const SProcessResources& b) {
    return a.threads == b.threads && a.descriptors == b.descriptors;
}

// The counts once they have stayed the same for a while: a thread told to end may take a moment.
SProcessResources Settled() {
    constexpr auto kQuietTime = std::chrono::milliseconds(300);
    SProcessResources counted = Count();
    auto since = std::chrono::steady_clock::now();
    // The result is ignored: counts that keep changing for the whole settle time yield the last
    // one seen.
    RunUntil(
        [&] {
            const SProcessResources now = Count();
            if (!(now == counted)) {
                counted = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= kQuietTime;
        },
        kSettleTime);
    return counted;
}

// What the process holds once a first window has been built and destroyed: the toolkit starts
// threads and opens connections of its own for the first window, and keeps them.
SProcessResources Baseline() {
    // Static, so the extra window is built once per process and later tests reuse the numbers.
    static const SProcessResources baseline = [] {
        CTempBus bus;
        auto* frame = new CImageTransferFrame(kTitle, wxDefaultPosition, wxDefaultSize);
        wxGetApp().SetMainWindow(frame);
        RunUntil([&] { return StatusLine(frame) == kConnectPrompt; });
        frame->Destroy();
        // Destroy only schedules the deletion; the idle pass carries it out, so the window is gone
        // before counting.
        wxTheApp->ProcessIdle();
        // Counted while the local bus still exists, just as TearDown counts while the fixture's
        // bus does.
        return Settled();
    }();
    return baseline;
}

} // namespace

std::string StatusWithOs(const std::string& os) {
    return os == "older" ? kOlderOs : os == "none" ? kNoOs : kCurrentOs;
}

std::vector<std::string> TextsUpTo(const char* step) {
    const std::vector<std::string> all = {kConnectPrompt, kOlderOs,    kRebooting,        kErasing,
                                          kSending,       kRestarting, kWaitingForRestart};
    const auto last = std::find(all.begin(), all.end(), step);
    // The step itself is included: kErasing gives four texts. An unknown step gives all seven, and
    // the check avoids stepping past the end.
    return std::vector<std::string>(all.begin(), last == all.end() ? last : last + 1);
}

bool IsFailureText(const std::string& text) {
    // A search limited to position 0 matches only a prefix, while "::OnError " may follow any
    // client name.
    return text.rfind("ERROR: ", 0) == 0 || text.find("::OnError ") != std::string::npos ||
           text.rfind("Unexpected ", 0) == 0;
}

size_t CountFailures(const std::vector<std::string>& texts) {
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), IsFailureText));
}

WindowBusTest::WindowBusTest() : baseline(Baseline()) {
    wxGetApp().SetMainWindow(frame);
}

WindowBusTest::~WindowBusTest() {
    DestroyFrame();
}

void WindowBusTest::DestroyFrame() {
    if (frame == nullptr) {
        return;
    }
    shown.Stop();
    // A test that pressed Done has already scheduled the destruction.
    if (!wxTheApp->IsScheduledForDestruction(frame)) {
        frame->Destroy();
    }
    wxTheApp->ProcessIdle();
    // Makes the destructor's call after TearDown a no-op.
    frame = nullptr;
}

void WindowBusTest::TearDown() {
    DestroyFrame();
    devices.clear();
    SProcessResources now = Count();
    RunUntil(
        [&] {
            now = Count();
            return now.threads <= baseline.threads && now.descriptors <= baseline.descriptors;
        },
        kSettleTime);
    // Fewer is no leak: a thread of the toolkit's that was there at the baseline may have ended.
    EXPECT_LE(now.threads, baseline.threads) << "threads left over";
    EXPECT_LE(now.descriptors, baseline.descriptors) << "descriptors left open";
}

// The reference survives later calls, since the vector owns pointers, but ends when TearDown
// clears it.
CDeviceProcess& WindowBusTest::Plug(const std::string& name,
                                    const std::vector<std::string>& options) {
    devices.push_back(std::make_unique<CDeviceProcess>(bus, name, options));
    return *devices.back();
}

bool WindowBusTest::Await(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return RunUntil(
        [&] {
            // Looking first means the text that satisfies the condition is already in the log when
            // the wait returns.
            shown.Look();
            return done();
        },
        timeout);
}

bool WindowBusTest::AwaitStatus(const std::string& text, std::chrono::milliseconds timeout) {
    return Await([&] { return StatusLine(frame) == text; }, timeout);
}

// Counts run from the fixture's construction, so callers waiting for a further event add to an
// earlier count.
bool WindowBusTest::AwaitEvents(wxEventType type, int count) {
    return Await([&] { return events.counts[type] >= count; });
}

bool WindowBusTest::AwaitUpdateButton() {
    return Await([&] { return button->IsEnabled(); });
}

// A failed ASSERT leaves only this function; the calling test carries on.
void WindowBusTest::UpdateToSuccess() {
    ASSERT_TRUE(AwaitUpdateButton());
    ASSERT_EQ(button->GetLabel(), "Update");
    Press(button);
    ASSERT_TRUE(AwaitStatus(kSuccess)) << StatusLine(frame);
    EXPECT_EQ(button->GetLabel(), "Done");
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 100);
}

std::vector<std::string> WindowBusTest::TextsFrom(size_t index) const {
    // An index beyond the end is clamped, giving an empty list.
    return std::vector<std::string>(shown.texts.begin() + std::min(index, shown.texts.size()),
                                    shown.texts.end());
}

} // namespace VelaTest
