// The host's end of a bus connection on a socket pair whose device end reads slowly: a record
// larger than the socket's send buffer goes out in pieces and arrives whole and in order.
#include "platform/BusConnection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace VirtualBus;

// Records what the connection reports.
class CEvents : public Platform::IDeviceEvents {
public:
    void OnTransferDone(Platform::SBulkTransfer&, DWORD status, DWORD bytes) override {
        done.push_back({status, bytes});
    }
    void OnDisconnected() override {}

    std::vector<std::pair<DWORD, DWORD>> done;
};

// Reads records from the device end a few bytes at a time, answering OPEN; the records after it.
std::vector<std::vector<std::uint8_t>> ServeSlowly(int fd, std::size_t records) {
    CRecordReceiver receiver(EBusSide::Device);
    std::vector<std::vector<std::uint8_t>> received;
    while (received.size() < records) {
        std::size_t room = 0;
        std::uint8_t* space = receiver.Space(room);
        const ssize_t n = recv(fd, space, std::min<std::size_t>(room, 1000), 0);
        if (n <= 0) {
            break;
        }
        receiver.Commit(static_cast<std::size_t>(n));
        SRecord record;
        EDecodeError error = EDecodeError::None;
        while (receiver.Next(record, error)) {
            if (record.type != ERecordType::Open) {
                received.emplace_back(record.data, record.data + record.size);
                continue;
            }
            SRecord opened;
            opened.type = ERecordType::Opened;
            std::uint8_t wire[kMaxRecordHead];
            const std::size_t size = EncodeRecord(opened, wire, sizeof wire);
            EXPECT_EQ(send(fd, wire, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
        }
        EXPECT_EQ(error, EDecodeError::None);
    }
    return received;
}

TEST(BusConnectionTest, ARecordLargerThanTheSendBufferArrivesWholeInOrder) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int smallest = 4096;
    ASSERT_EQ(setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
    const int device = ends[1];

    // No two pieces alike: a piece sent twice or skipped shows.
    std::vector<std::uint8_t> data(kMaxTransfer);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    std::vector<std::vector<std::uint8_t>> received;
    std::thread served([&] { received = ServeSlowly(device, 1); });
    CEvents events;
    {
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
        served.join();
        connection.Close();
        bus.join();
    }
    close(device);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], data);
    // The write was never answered: the host's close ends it as aborted.
    EXPECT_EQ(events.done, (std::vector<std::pair<DWORD, DWORD>>{{ERROR_OPERATION_ABORTED, 0}}));
}

} // namespace
