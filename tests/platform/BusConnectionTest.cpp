// The host's end of a bus connection on a socket pair with a small send buffer, whose device end
// reads slowly: a record larger than the buffer goes out in pieces and arrives whole and in
// order, and a signal that interrupts the wait for room does not end the connection.
#include "platform/BusConnection.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace VirtualBus;
using Bytes = std::vector<std::uint8_t>;

// Records what the connection reports.
class CEvents : public Platform::IDeviceEvents {
public:
    void OnTransferDone(Platform::SBulkTransfer&, DWORD status, DWORD bytes) override {
        done.push_back({status, bytes});
    }
    void OnDisconnected() override {}

    std::vector<std::pair<DWORD, DWORD>> done;
};

void AnswerOpen(int fd) {
    SRecord opened;
    opened.type = ERecordType::Opened;
    std::uint8_t wire[kMaxRecordHead];
    const std::size_t size = EncodeRecord(opened, wire, sizeof wire);
    EXPECT_EQ(send(fd, wire, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
}

// Reads records from the device end a few bytes at a time: answers OPEN, then calls afterOpen
// once and keeps the data of the next record, which it returns (empty when the host ended first).
Bytes ServeSlowly(int fd, const std::function<void()>& afterOpen) {
    CRecordReceiver receiver(EBusSide::Device);
    bool opened = false;
    for (;;) {
        std::size_t room = 0;
        std::uint8_t* space = receiver.Space(room);
        const ssize_t n = recv(fd, space, std::min<std::size_t>(room, 1000), 0);
        if (n <= 0) {
            return {};
        }
        receiver.Commit(static_cast<std::size_t>(n));
        SRecord record;
        EDecodeError error = EDecodeError::None;
        while (receiver.Next(record, error)) {
            if (opened) {
                return Bytes(record.data, record.data + record.size);
            }
            EXPECT_EQ(record.type, ERecordType::Open);
            AnswerOpen(fd);
            opened = true;
            afterOpen();
        }
        EXPECT_EQ(error, EDecodeError::None);
    }
}

class BusConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const int smallest = 4096;
        ASSERT_EQ(setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
        // No two pieces alike: a piece sent twice or skipped shows.
        data.resize(kMaxTransfer);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
        }
    }
    void TearDown() override { close(ends[1]); }

    // Opens a connection on the host end and writes data through it while the device end is
    // served slowly; what the device received. The test's thread is the caller's.
    Bytes WriteThrough(const std::function<void()>& afterOpen) {
        Bytes received;
        std::thread device([&] { received = ServeSlowly(ends[1], afterOpen); });
        Platform::CBusConnection connection(ends[0], true, events);
        // The bus thread's part: hands over what arrives until the connection ends.
        std::thread bus([&] {
            pollfd readable{ends[0], POLLIN, 0};
            while (poll(&readable, 1, -1) > 0 && connection.OnReadable()) {
            }
        });
        EXPECT_EQ(connection.Open(), static_cast<DWORD>(ERROR_SUCCESS));
        Platform::SBulkTransfer write{true, data.data(), static_cast<DWORD>(data.size())};
        EXPECT_EQ(connection.Start(write), static_cast<DWORD>(ERROR_IO_PENDING));
        device.join();
        connection.Close();
        bus.join();
        return received;
    }

    int ends[2] = {-1, -1};
    Bytes data;
    CEvents events;
};

TEST_F(BusConnectionTest, ARecordLargerThanTheSendBufferArrivesWholeInOrder) {
    EXPECT_EQ(WriteThrough([] {}), data);
    // The write was never answered: the host's close ends it as aborted.
    EXPECT_EQ(events.done, (std::vector<std::pair<DWORD, DWORD>>{{ERROR_OPERATION_ABORTED, 0}}));
}

void Ignore(int) {}

TEST_F(BusConnectionTest, ASignalWhileWaitingForRoomDoesNotEndTheConnection) {
    struct sigaction quiet {};
    quiet.sa_handler = Ignore;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    const pthread_t caller = pthread_self();
    // The device reads nothing for a while, so the caller waits for room, and is signalled.
    const Bytes received = WriteThrough([caller] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(caller, SIGUSR1);
        }
    });
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(received, data);
}

// The device reads nothing while a large write waits for room: cancelling it neither waits for
// the write's record to go out nor breaks it; the CANCEL follows the whole record once the device
// reads again.
TEST_F(BusConnectionTest, CancelNeverWaitsForAnotherThreadsSend) {
    std::mutex lock;
    std::condition_variable changed;
    bool reading = false;
    std::vector<SRecord> received;
    Bytes written;
    std::thread device([&] {
        bool opened = false;
        CRecordReceiver receiver(EBusSide::Device);
        while (received.size() < 2) {
            std::size_t room = 0;
            std::uint8_t* space = receiver.Space(room);
            const ssize_t n = recv(ends[1], space, room, 0);
            if (n <= 0) {
                return;
            }
            receiver.Commit(static_cast<std::size_t>(n));
            SRecord record;
            EDecodeError error = EDecodeError::None;
            while (receiver.Next(record, error)) {
                if (!opened) {
                    AnswerOpen(ends[1]);
                    opened = true;
                    std::unique_lock<std::mutex> guard(lock);
                    changed.wait(guard, [&] { return reading; });
                    continue;
                }
                if (record.type == ERecordType::Write) {
                    written.assign(record.data, record.data + record.size);
                }
                received.push_back(record);
            }
        }
    });
    Platform::CBusConnection connection(ends[0], true, events);
    std::thread bus([&] {
        pollfd readable{ends[0], POLLIN, 0};
        while (poll(&readable, 1, -1) > 0 && connection.OnReadable()) {
        }
    });
    ASSERT_EQ(connection.Open(), static_cast<DWORD>(ERROR_SUCCESS));
    Platform::SBulkTransfer write{true, data.data(), static_cast<DWORD>(data.size())};
    std::thread writer([&] { connection.Start(write); });
    // The writer has filled the buffer and waits for room.
    int queued = 0;
    while (ioctl(ends[0], SIOCOUTQ, &queued) == 0 && queued < 4096) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = std::chrono::steady_clock::now();
    connection.Cancel(write);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    {
        std::lock_guard<std::mutex> guard(lock);
        reading = true;
    }
    changed.notify_all();
    writer.join();
    device.join();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, ERecordType::Write);
    EXPECT_EQ(written, data);
    EXPECT_EQ(received[1].type, ERecordType::Cancel);
    EXPECT_EQ(received[1].tag, received[0].tag);
    connection.Close();
    bus.join();
}

} // namespace
