// Events, waits, threads, the completion port and the per-thread last error, with real threads.
#include "platform/Win32.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Long enough for any loaded machine; only a broken wait lasts this long.
constexpr DWORD kPatience = 30000;

// Owns n events, all created unsignalled and auto-reset unless manual is set, and closes them when
// the scope ends. Keep it in one place: a copy would hold the same handles and close them a second
// time.
struct SEvents {
    explicit SEvents(std::size_t n, BOOL manual = FALSE) {
        for (std::size_t i = 0; i < n; ++i) {
            handles.push_back(CreateEventA(nullptr, manual, FALSE, nullptr));
        }
    }
    ~SEvents() {
        for (HANDLE handle : handles) {
            CloseHandle(handle);
        }
    }
    std::vector<HANDLE> handles;
};

// The order in which the events are set must not matter, only their place in the array. In the
// case {3, 0, 2} event 3 is set first, yet the wait returns index 0.
TEST(WaitTest, AnyOfReturnsTheLowestSignalledAndTakesOnlyIt) {
    const struct {
        std::vector<std::size_t> signalled;
        DWORD expected;
    } cases[] = {{{0}, 0}, {{3}, 3}, {{2, 1}, 1}, {{3, 0, 2}, 0}};
    for (const auto& c : cases) {
        SEvents events(4);
        for (std::size_t index : c.signalled) {
            ASSERT_TRUE(SetEvent(events.handles[index]));
        }
        // A timeout of 0 makes this a poll: the events are already set, so the call must pick one
        // without blocking.
        EXPECT_EQ(WaitForMultipleObjects(4, events.handles.data(), FALSE, 0),
                  WAIT_OBJECT_0 + c.expected);
        // Auto-reset: the one taken is reset, the others stay signalled.
        for (std::size_t index : c.signalled) {
            // For {2, 1} the wait took event 1, which now times out, while event 2 still gives
            // WAIT_OBJECT_0. This check is itself a wait and resets the event it finds set, so
            // each index can be tested only once.
            const DWORD expected = index == c.expected ? WAIT_TIMEOUT : WAIT_OBJECT_0;
            EXPECT_EQ(WaitForSingleObject(events.handles[index], 0), expected);
        }
    }
}

TEST(WaitTest, TimeOutsAndBadArgumentsFail) {
    // A manual-reset event is needed here: the two successful waits in a row below would fail on
    // the second with an auto-reset one.
    SEvents events(1, TRUE);
    HANDLE event = events.handles[0];
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    // One more than the 64 handles a single wait accepts. The entries are null, yet the expected
    // error is the one for a bad parameter, so the count must be checked before the handles; the
    // last case passes one of the same nulls and gets ERROR_INVALID_HANDLE. Waiting for all is
    // refused even with a single valid handle.
    const HANDLE many[65] = {};
    const struct {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {{0, &event, FALSE, ERROR_INVALID_PARAMETER},
                 {65, many, FALSE, ERROR_INVALID_PARAMETER},
                 {1, &event, TRUE, ERROR_INVALID_PARAMETER},
                 {1, many, FALSE, ERROR_INVALID_HANDLE}};
    for (const auto& c : cases) {
        // Clears the error of the previous case, which could otherwise satisfy the comparison when
        // the call sets none.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Code that keeps a handle in a 32-bit field must get a working handle back, so the value has to
// fit in four bytes. It must also be a multiple of 4.
TEST(WaitTest, HandlesAreSmallNumbersThatSurviveFourBytes) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    const auto value = reinterpret_cast<std::uintptr_t>(event);
    EXPECT_EQ(value % 4, 0u);
    EXPECT_LE(value, 0xFFFFFFFFu);
    const auto cut = static_cast<std::uint32_t>(value);
    // The event was created already set, so the zero timeout succeeds if the shortened value still
    // names the same event.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(std::uintptr_t{cut}), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
    // A closed handle must stay refused, both for a second close and for use. No other handle is
    // created in between that could be given the same number.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The argument of WaitOnce, shared by several threads at once. It is passed by address, so it and
// the counter must outlive the threads; the counter is atomic because they raise it concurrently.
struct SWaiter {
    HANDLE event;
    std::atomic<int>* woken;
};

// Counts itself before returning, so once the thread's handle is signalled the counter includes
// it. The wait result becomes the exit code, which lets the test tell a real wake-up from a
// timeout, since both raise the counter.
DWORD WaitOnce(LPVOID argument) {
    auto* waiter = static_cast<SWaiter*>(argument);
    const DWORD result = WaitForSingleObject(waiter->event, kPatience);
    ++*waiter->woken;
    return result;
}

TEST(WaitTest, AnAutoResetEventReleasesOneWaiterPerSet) {
    SEvents events(1);
    std::atomic<int> woken{0};
    SWaiter waiter{events.handles[0], &woken};
    HANDLE threads[2] = {CreateThread(nullptr, 0, WaitOnce, &waiter, 0, nullptr),
                         CreateThread(nullptr, 0, WaitOnce, &waiter, 0, nullptr)};
    // It does not matter whether a thread is waiting yet: an auto-reset event stays set until one
    // wait takes it.
    ASSERT_TRUE(SetEvent(events.handles[0]));
    // Waits on the thread handles, so the index tells which waiter finished. With two threads, 1 -
    // first is the other one, still blocked until the second SetEvent.
    const DWORD first = WaitForMultipleObjects(2, threads, FALSE, kPatience);
    ASSERT_LT(first, 2u);
    // The released waiter took the event: nothing is left for anyone else.
    EXPECT_EQ(WaitForSingleObject(events.handles[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(woken, 1);
    ASSERT_TRUE(SetEvent(events.handles[0]));
    EXPECT_EQ(WaitForSingleObject(threads[1 - first], kPatience), WAIT_OBJECT_0);
    for (HANDLE thread : threads) {
        // Starts at a value other than WAIT_OBJECT_0, which is 0, so an exit code that was never
        // written does not pass.
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

TEST(WaitTest, AManualResetEventReleasesEveryWaiter) {
    SEvents events(1, TRUE);
    std::atomic<int> woken{0};
    SWaiter waiter{events.handles[0], &woken};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(CreateThread(nullptr, 0, WaitOnce, &waiter, 0, nullptr));
    }
    // One set is enough for threads that already wait and for those that get there later, because
    // the event is never reset. The test therefore needs no delay before this call.
    ASSERT_TRUE(SetEvent(events.handles[0]));
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    // Can be compared only after the loop has waited for all three threads; before that, some
    // might not have counted yet.
    EXPECT_EQ(woken, 3);
}

// Keeps its thread alive until the test sets the event, so the test can look at a running thread
// without racing its end. The 42 is returned whatever the wait gave.
DWORD ReturnWhenSet(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), kPatience);
    return 42;
}

TEST(ThreadTest, ExitCodeIsStillActiveUntilTheThreadReturns) {
    SEvents events(1, TRUE);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReturnWhenSet, events.handles[0], 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL);
    // The refused value must give an error instead of being rounded to some valid priority.
    EXPECT_FALSE(SetThreadPriority(thread, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD code = 0;
    // The thread is still blocked on the event here, so STILL_ACTIVE is certain; this check has to
    // stay before SetEvent.
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(events.handles[0]);
    EXPECT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Hands its own last error out as the exit code, as no other thread can read it.
DWORD SetOwnError(LPVOID) {
    SetLastError(ERROR_GEN_FAILURE);
    return GetLastError();
}

TEST(ThreadTest, EachThreadHasItsOwnLastError) {
    // Set before the other thread exists and compared after it has ended. The successful calls in
    // between must leave the value alone too.
    SetLastError(ERROR_ACCESS_DENIED);
    HANDLE thread = CreateThread(nullptr, 0, SetOwnError, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, ERROR_GEN_FAILURE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(thread);
}

// The key identifies the producer in its packets and is also the index into the test's next array.
struct SProducer {
    HANDLE port;
    ULONG_PTR key;
};

constexpr DWORD kPackets = 2000;

// Sends the running number in the byte-count field, which the port hands on unchanged, so the
// receiver can check the order without any real transfer.
DWORD Produce(LPVOID argument) {
    const auto* producer = static_cast<SProducer*>(argument);
    for (DWORD i = 0; i < kPackets; ++i) {
        PostQueuedCompletionStatus(producer->port, i, producer->key, nullptr);
    }
    return 0;
}

TEST(CompletionPortTest, PacketsOfTwoProducersArriveWholeAndInEachOnesOrder) {
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port, nullptr);
    SProducer producers[2] = {{port, 1}, {port, 2}};
    HANDLE threads[2] = {CreateThread(nullptr, 0, Produce, &producers[0], 0, nullptr),
                         CreateThread(nullptr, 0, Produce, &producers[1], 0, nullptr)};
    // The next number expected from each producer, indexed by key 1 or 2; slot 0 is unused. The
    // two streams may interleave freely, but within one key the numbers must run 0, 1, 2 without a
    // gap or repeat. The key is asserted before it is used as an index.
    DWORD next[3] = {0, 0, 0};
    for (DWORD i = 0; i < 2 * kPackets; ++i) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED record = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &record, kPatience));
        ASSERT_TRUE(key == 1 || key == 2);
        EXPECT_EQ(bytes, next[key]++);
    }
    EXPECT_EQ(next[1], kPackets);
    EXPECT_EQ(next[2], kPackets);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    // The pointer starts out non-null to prove that a timeout clears it. CompletionLoop depends on
    // this: a failure with a null record means that no packet was taken.
    OVERLAPPED stale{};
    LPOVERLAPPED record = &stale;
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &record, 0));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
    EXPECT_EQ(record, nullptr);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, kPatience);
        CloseHandle(thread);
    }
    CloseHandle(port);
}

// The way to end a thread that waits on a port: a packet it takes as "return now".
constexpr ULONG_PTR kStopKey = 0xFFFF;

// Returns the number of packets handled before the stop packet, or 1000 plus the error when the
// port fails. The offset keeps the two kinds of exit code apart. The handle is read through the
// pointer once, so the caller's variable must live until the thread has started.
DWORD CompletionLoop(LPVOID argument) {
    HANDLE port = *static_cast<HANDLE*>(argument);
    DWORD handled = 0;
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED record = nullptr;
        const BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &record, INFINITE);
        // Both conditions are needed: a failed call that still delivers a record has taken the
        // packet of a failed operation, and that one counts as handled.
        if (!ok && record == nullptr) {
            return 1000 + GetLastError();
        }
        if (key == kStopKey) {
            return handled;
        }
        ++handled;
    }
}

TEST(CompletionPortTest, AWaitingThreadEndsOnAStopPacketOrWhenThePortCloses) {
    for (bool closePort : {false, true}) {
        HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
        HANDLE thread = CreateThread(nullptr, 0, CompletionLoop, &port, 0, nullptr);
        // Queued ahead of the stop packet and taken first, so the stop case must end with exactly
        // one packet handled. When the port is closed instead, this packet may or may not have
        // been taken, and the exit code does not tell.
        PostQueuedCompletionStatus(port, 0, 5, nullptr);
        if (closePort) {
            CloseHandle(port);
        } else {
            PostQueuedCompletionStatus(port, 0, kStopKey, nullptr);
        }
        ASSERT_EQ(WaitForSingleObject(thread, kPatience), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        if (closePort) {
            // Woken in its wait, or refused the closed handle when it came back to wait.
            EXPECT_TRUE(code == 1000 + ERROR_ABANDONED_WAIT_0 ||
                        code == 1000 + ERROR_INVALID_HANDLE)
                << code;
        } else {
            EXPECT_EQ(code, 1u);
            CloseHandle(port);
        }
        CloseHandle(thread);
    }
}

} // namespace
