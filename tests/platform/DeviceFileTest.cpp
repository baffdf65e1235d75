// Device files against scripted devices on a private temporary bus: listing, opening, overlapped
// transfers with their completion packets, cancelling, I/O controls, interrupt events, vanished
// devices and devices that break the bus's rules.
#include "platform/Win32.h"
#include "platform/bus/BusConfig.h"
#include "tests/support/ScriptedDevice.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace VelaTest;

// Milliseconds a test waits for something that should happen. It is far above the normal delay, so
// a slow machine does not fail a test, yet a missing packet ends the wait instead of hanging the
// run.
constexpr DWORD kPatience = 30000;

HANDLE OpenDevice(const std::string& path, DWORD flags = FILE_FLAG_OVERLAPPED,
                  DWORD access = GENERIC_READ | GENERIC_WRITE) {
    // Failure is INVALID_HANDLE_VALUE and not null, with the reason in GetLastError.
    return CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The device paths of one class, listed as the transport lists them.
std::vector<std::string> ListClass(const GUID& interfaceClass) {
    // Goes through the SetupAPI steps: take a set for the class, enumerate its interfaces by
    // index, fetch each one's path, destroy the set.
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // The set does not tell its size, so the index rises until the call fails. The error checked
    // after the loop tells the end of the list from a real failure.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data); ++i) {
        DWORD required = 0;
        // The first call has no buffer and is meant to fail; it only reports the size that the
        // second call needs.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(LocalAlloc(LPTR, required));
        // cbSize is the size of the declared structure, not of the larger block allocated for the
        // path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_TRUE(
            SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
        paths.push_back(detail->DevicePath);
        LocalFree(detail);
    }
    // Read before any other call, which could replace the error the enumeration left.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

// What one wait on a port returned. The error is 0 when ok is set; a null record with ok unset
// means that no packet was taken.
struct SPacket {
    BOOL ok;
    DWORD error;
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED record;
};

// Waits for one packet and takes it off the port. A failed transfer also returns false, but with
// its record filled in, so callers check the record to tell which transfer ended.
SPacket NextPacket(HANDLE port) {
    SPacket packet{};
    packet.ok =
        GetQueuedCompletionStatus(port, &packet.bytes, &packet.key, &packet.record, kPatience);
    // A successful call need not reset the last error, so it is read only after a failure.
    packet.error = packet.ok ? 0 : GetLastError();
    return packet;
}

// Gives each test a private bus with one device and an empty completion port. The file stays
// closed until a test opens it, since some tests never need it or need it opened differently.
class DeviceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = std::make_unique<CScriptedDevice>(bus, "sonet");
        // With no file and no existing port given, this creates a new port.
        port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    }
    void TearDown() override {
        // A test that closes the file itself has to reset this member or open another file into
        // it, or the handle would be closed twice.
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        CloseHandle(port);
    }
    // Opens the device for overlapped I/O on the port under key 7.
    void OpenOnPort() {
        file = OpenDevice(device->DevicePath());
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        // Associating a file returns the port it was added to. The 7 comes back as the key of the
        // file's packets.
        ASSERT_EQ(CreateIoCompletionPort(file, port, 7, 0), port);
    }

    // Declared before the device, so that the device is destroyed first, while the bus it was made
    // on still exists.
    CTempBus bus;
    std::unique_ptr<CScriptedDevice> device;
    HANDLE port = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
};

TEST_F(DeviceFileTest, ListingGivesThePresentDevicesOfOneClass) {
    CScriptedDevice second(bus, "another");
    CScriptedDevice lattice(bus, "lattice", {VirtualBus::kClassLattice});
    CScriptedDevice killed(bus, "killed");
    // The device was present on the bus before it was killed, so the listing has to notice that
    // nobody serves it any more.
    killed.Kill();
    // Entries that are not devices: a file under a device name, a hidden name.
    const std::string stray = bus.Path() + "/" + "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A11}#file";
    // The name is a valid device name, so only being an ordinary file instead of a socket keeps
    // this entry out.
    ASSERT_EQ(close(creat(stray.c_str(), 0600)), 0);

    // "another" was added after "sonet" and still comes first: the order is by name, not by age.
    EXPECT_EQ(ListClass(VirtualBus::kClassGeneric),
              (std::vector<std::string>{second.DevicePath(), device->DevicePath()}));
    EXPECT_EQ(ListClass(VirtualBus::kClassLattice), std::vector<std::string>{lattice.DevicePath()});
    EXPECT_TRUE(ListClass(VirtualBus::kClassLumen).empty());
}

// Out of descriptors (a child process whose limit leaves none free): the device cannot be checked,
// which is not its absence. It stays listed, and opening it says what is wrong rather than that
// it is not there.
TEST_F(DeviceFileTest, NoDescriptorLeftKeepsThePresentDeviceListed) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from threads; the "
                    "other test builds run this";
#endif
    // The child reports by its exit status, one bit for each failed step, because expectations
    // that fail in a forked process do not count in the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = ListClass(VirtualBus::kClassGeneric).size() == 1 ? 0 : 16;
        // Once with descriptors to spare: the sanitizers' first look at a type needs one.
        CloseHandle(OpenDevice(device->DevicePath(), 0, GENERIC_READ));
        // dup returns the lowest free number. If that is 9, descriptors 0 to 8 are all taken, and
        // a limit of 9 leaves them usable while no new one can be made.
        const int lowestFree = dup(0);
        close(lowestFree);
        const rlimit none{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        failed |= setrlimit(RLIMIT_NOFILE, &none) == 0 ? 0 : 2;
        failed |=
            ListClass(VirtualBus::kClassGeneric) == std::vector<std::string>{device->DevicePath()}
                ? 0
                : 4;
        const HANDLE opened = OpenDevice(device->DevicePath(), 0, GENERIC_READ);
        failed |=
            opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? 0 : 8;
        // _exit runs no destructors or exit handlers, so the child does not tear down the bus and
        // device that the parent still uses.
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that died from a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    // 16 not listed at first, 2 no limit set, 4 not listed without descriptors, 8 open's error
    // (1 is a sanitizer's).
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A device socket inside the private directory that another user's process serves: owned by that
// user, or owned by us but listened on after switching to that user. Neither is listed, and an
// open fails as for an absent device. The other user is "nobody"; only root can switch to it.
TEST_F(DeviceFileTest, AnotherUsersDeviceIsNeitherListedNorOpened) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody: a child process serves a device as "
                        "another user";
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    for (const bool givenAway : {true, false}) {
        SCOPED_TRACE(givenAway ? "socket file owned by nobody" : "served by nobody");
        const std::string path = bus.Path() + "/{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A11}#other";
        // The pipe holds the parent back until the child has finished its setup; otherwise the
        // listing could run before there is a socket to refuse.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            // The order matters. bind and chown need root's rights, the group must change before
            // the user because setuid gives up the right to do so, and listen comes last because
            // Linux records the credentials a connecting peer sees at that call.
            const bool served =
                bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                (!givenAway || chown(path.c_str(), uid, gid) == 0) && setgid(gid) == 0 &&
                setuid(uid) == 0 && listen(listener, 8) == 0;
            const char answer = served ? 'y' : 'n';
            // An answer is sent after a failed setup too, so the parent's read returns either way.
            static_cast<void>(write(ready[1], &answer, 1));
            // Keeps the listening socket open until the parent kills the child.
            pause();
            _exit(0);
        }
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ(answer, 'y');
        EXPECT_EQ(ListClass(VirtualBus::kClassGeneric),
                  std::vector<std::string>{device->DevicePath()});
        EXPECT_EQ(OpenDevice(path), INVALID_HANDLE_VALUE);
        // The error is the one for an absent device, not one about access.
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // A socket file outlives its process; the second round could not bind the same path if it
        // stayed.
        unlink(path.c_str());
    }
}

TEST_F(DeviceFileTest, ABusThatIsNotPrivateListsAndOpensNothing) {
    // The device was set up while the directory was still private, so the refusals below show that
    // listing and opening look at the mode again.
    ASSERT_EQ(chmod(bus.Path().c_str(), 0755), 0);
    EXPECT_EQ(SetupDiGetClassDevsA(&VirtualBus::kClassGeneric, nullptr, nullptr,
                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_VELA_BUS_NOT_PRIVATE);
    EXPECT_EQ(OpenDevice(device->DevicePath()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_VELA_BUS_NOT_PRIVATE);
}

TEST_F(DeviceFileTest, OverlappedTransfersCompleteOnThePortWithTheirRecordKeyAndCount) {
    OpenOnPort();
    const std::uint8_t message[5] = {1, 2, 3, 4, 5};
    OVERLAPPED writeRecord{};
    // On an overlapped file, false with ERROR_IO_PENDING means the transfer has started. The
    // record and the buffer must stay alive until its packet has been taken.
    EXPECT_FALSE(WriteFile(file, message, sizeof(message), nullptr, &writeRecord));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    SPacket packet = NextPacket(port);
    EXPECT_TRUE(packet.ok);
    EXPECT_EQ(packet.record, &writeRecord);
    EXPECT_EQ(packet.key, 7u);
    EXPECT_EQ(packet.bytes, 5u);
    EXPECT_EQ(device->AwaitWrites(1)[0], Bytes(message, message + 5));

    std::uint8_t buffer[49152] = {};
    OVERLAPPED readRecord{};
    EXPECT_FALSE(ReadFile(file, buffer, sizeof(buffer), nullptr, &readRecord));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // The device sees the full capacity of the read, although it will answer with less.
    EXPECT_EQ(device->AwaitRead(), 49152u);
    DWORD bytes = 99;
    // Without waiting, a transfer still under way is reported as incomplete and not as failed.
    EXPECT_FALSE(GetOverlappedResult(file, &readRecord, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    device->AnswerRead({9, 8, 7});
    packet = NextPacket(port);
    EXPECT_TRUE(packet.ok);
    EXPECT_EQ(packet.record, &readRecord);
    EXPECT_EQ(packet.bytes, 3u);
    EXPECT_TRUE(GetOverlappedResult(file, &readRecord, &bytes, TRUE));
    EXPECT_EQ(bytes, 3u);
    // The fourth byte is still 0: only the three bytes of the answer were written to the buffer.
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{9, 8, 7, 0}));
}

TEST_F(DeviceFileTest, AFailedOperationComesBackWithItsRecordAndError) {
    OpenOnPort();
    std::uint8_t buffer[4] = {};
    OVERLAPPED record{};
    ReadFile(file, buffer, sizeof(buffer), nullptr, &record);
    device->AwaitRead();
    // The answer carries both data and an error. The transfer counts as failed, yet its packet
    // still gives the 4 bytes that arrived.
    device->AnswerRead({1, 2, 3, 4}, ERROR_MORE_DATA);
    const SPacket packet = NextPacket(port);
    EXPECT_FALSE(packet.ok);
    EXPECT_EQ(packet.error, ERROR_MORE_DATA);
    EXPECT_EQ(packet.record, &record);
    EXPECT_EQ(packet.bytes, 4u);
    // Asking for the result again gives the same error, because the outcome stays with the record
    // after its packet is gone.
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(file, &record, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST_F(DeviceFileTest, CancelIoAbortsTheCallersOutstandingTransfers) {
    OpenOnPort();
    // Keeps the write unanswered, so that it is still outstanding when the cancel comes.
    device->HoldWrites();
    const std::uint8_t message[3] = {1, 2, 3};
    std::uint8_t buffer[64];
    OVERLAPPED writeRecord{};
    OVERLAPPED readRecord{};
    WriteFile(file, message, sizeof(message), nullptr, &writeRecord);
    ReadFile(file, buffer, sizeof(buffer), nullptr, &readRecord);
    // Both transfers have reached the device before the cancel, so it is transfers in progress
    // that are aborted.
    device->AwaitWrites(1);
    device->AwaitRead();
    EXPECT_TRUE(CancelIo(file));
    // The two packets may come in either order, so each one is accepted for either record.
    for (int i = 0; i < 2; ++i) {
        const SPacket packet = NextPacket(port);
        EXPECT_FALSE(packet.ok);
        EXPECT_EQ(packet.error, ERROR_OPERATION_ABORTED);
        EXPECT_TRUE(packet.record == &writeRecord || packet.record == &readRecord);
    }
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(file, &writeRecord, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

// A thread waiting on the port serves the file's device meanwhile: the I/O controls of another
// thread are answered through it, and a device closed under it ends its transfers and leaves the
// port waiting as before.
TEST_F(DeviceFileTest, APortsWaiterServesTheDeviceWhileOtherThreadsUseIt) {
    OpenOnPort();
    std::uint8_t buffer[16] = {};
    OVERLAPPED record{};
    ReadFile(file, buffer, sizeof(buffer), nullptr, &record);
    device->AwaitRead();
    SPacket packet{};
    // The packet is written by the waiter thread and read here only after the join.
    std::thread waiter([&] { packet = NextPacket(port); });
    // The read stays unanswered during these 50 calls, so the waiter has no packet to return with
    // and stays on the port all along.
    for (int i = 0; i < 50; ++i) {
        char name[16];
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(file, VirtualBus::kIoctlGetDriverName, nullptr, 0, name,
                                    sizeof(name), &returned, nullptr));
        // The name comes without a terminator; its length is the returned count.
        ASSERT_EQ(std::string(name, returned), "velabus 1");
    }
    device->AnswerRead({7, 8, 9});
    waiter.join();
    EXPECT_TRUE(packet.ok);
    EXPECT_EQ(packet.record, &record);
    EXPECT_EQ(packet.bytes, 3u);

    // The record may be used again, since the packet of its first read has been taken.
    ReadFile(file, buffer, sizeof(buffer), nullptr, &record);
    device->AwaitRead();
    waiter = std::thread([&] { packet = NextPacket(port); });
    // Closing the file ends the outstanding read, and the waiter gets its packet as aborted
    // instead of sleeping on.
    EXPECT_TRUE(CloseHandle(file));
    // Keeps TearDown from closing the handle a second time.
    file = INVALID_HANDLE_VALUE;
    waiter.join();
    EXPECT_FALSE(packet.ok);
    EXPECT_EQ(packet.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(packet.record, &record);
    device->AwaitHostGone();
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED none = nullptr;
    // Nothing further may be queued: the closed file left exactly one packet, and the port still
    // waits and times out normally.
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &none, 100));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Two threads asleep on the port and two packets posted: each wakes one of them at once, rather
// than one sleeping to its time-out with a packet waiting.
TEST_F(DeviceFileTest, EveryPacketWakesAWaiterWhenSeveralWait) {
    constexpr DWORD kTimeout = 5000;
    for (int round = 0; round < 20; ++round) {
        // Each thread writes only its own element, and both are read after the joins.
        BOOL taken[2] = {FALSE, FALSE};
        const auto start = std::chrono::steady_clock::now();
        auto wait = [&](int i) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED record = nullptr;
            taken[i] = GetQueuedCompletionStatus(port, &bytes, &key, &record, kTimeout);
        };
        std::thread first(wait, 0);
        std::thread second(wait, 1);
        // Most rounds find both asleep by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(PostQueuedCompletionStatus(port, 1, 1, nullptr));
        ASSERT_TRUE(PostQueuedCompletionStatus(port, 2, 2, nullptr));
        first.join();
        second.join();
        EXPECT_TRUE(taken[0] && taken[1]);
        // If a wake-up were lost, one thread would sleep the full 5000 ms, so staying under 2500
        // shows that both were woken by their packets.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeout / 2))
            << "round " << round;
    }
}

TEST_F(DeviceFileTest, IoControlsAreSynchronousOnEitherKindOfHandle) {
    // Neither call passes an OVERLAPPED record, so the answer is there on return even for a file
    // opened for overlapped use.
    for (DWORD flags : {DWORD{0}, FILE_FLAG_OVERLAPPED}) {
        HANDLE handle = OpenDevice(device->DevicePath(), flags, GENERIC_READ);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        char name[255];
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(handle, VirtualBus::kIoctlGetDriverName, nullptr, 0, name,
                                    sizeof(name), &returned, nullptr));
        EXPECT_EQ(std::string(name, returned), "velabus 1");
        // A buffer that is too small does not fail the call: of "velabus 1" the first 4 characters
        // come back, with 4 as the count.
        EXPECT_TRUE(DeviceIoControl(handle, VirtualBus::kIoctlGetDriverName, nullptr, 0, name, 4,
                                    &returned, nullptr));
        EXPECT_EQ(std::string(name, returned), "vela");
        // A control code the device does not know fails with the device's error, and the handle
        // stays usable.
        EXPECT_FALSE(DeviceIoControl(handle, 0x222FFC, nullptr, 0, name, 4, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        // Opened for reading only: no bulk transfers.
        std::uint8_t byte = 0;
        DWORD bytes = 0;
        OVERLAPPED record{};
        // An overlapped handle needs a record and a plain one takes none, so that the missing
        // write access is the only thing wrong in both rounds.
        EXPECT_FALSE(WriteFile(handle, &byte, 1, &bytes, flags != 0 ? &record : nullptr));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(CloseHandle(handle));
    }
}

TEST_F(DeviceFileTest, EveryOpenIsExclusiveAndAClosedOneFreesTheDeviceAtOnce) {
    OpenOnPort();
    // The second open is refused even though it comes from the same process and asks only for
    // reading.
    EXPECT_EQ(OpenDevice(device->DevicePath(), 0, GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(file));
    // There is no wait between closing and opening: when CloseHandle returns, the device has to be
    // free again.
    file = OpenDevice(device->DevicePath());
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(OpenDevice(bus.Path() + "/{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A11}#absent"),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A path outside the bus is treated as an absent device, even though the file exists.
    EXPECT_EQ(OpenDevice("/etc/passwd"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceFileTest, TheRegisteredEventIsSignalledWhenInterruptDataWaits) {
    OpenOnPort();
    // The event resets itself once a wait has taken it, and starts unsignalled.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The control takes the event as a 32-bit value, so the handle is narrowed before its four
    // bytes are passed.
    auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event));
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(file, VirtualBus::kIoctlRegisterEvent, &handle, sizeof(handle),
                                nullptr, 0, &returned, nullptr));
    // The event only announces the data; the bytes are then fetched by a control of their own.
    device->QueueInterrupt({0xA1, 0xA2});
    EXPECT_EQ(WaitForSingleObject(event, kPatience), WAIT_OBJECT_0);
    std::uint8_t packet[16] = {};
    EXPECT_TRUE(DeviceIoControl(file, VirtualBus::kIoctlReadInterrupt, nullptr, 0, packet,
                                sizeof(packet), &returned, nullptr));
    EXPECT_EQ(Bytes(packet, packet + returned), (Bytes{0xA1, 0xA2}));
    CloseHandle(event);
}

TEST_F(DeviceFileTest, AVanishedDeviceFailsWhatIsOutstandingAndEverythingAfter) {
    OpenOnPort();
    std::uint8_t buffer[64];
    OVERLAPPED record{};
    ReadFile(file, buffer, sizeof(buffer), nullptr, &record);
    // The read has to be at the device before it is killed, so that there is an outstanding
    // transfer to fail.
    device->AwaitRead();
    device->Kill();
    const SPacket packet = NextPacket(port);
    EXPECT_FALSE(packet.ok);
    EXPECT_EQ(packet.error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(packet.record, &record);
    // On a lost device the write fails directly and not as pending, so no further packet is to be
    // expected for this record.
    EXPECT_FALSE(WriteFile(file, buffer, 1, nullptr, &record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(file, VirtualBus::kIoctlGetDriverName, nullptr, 0, buffer,
                                 sizeof(buffer), &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // The file is still open here, yet the error is not about exclusive access: a device nobody
    // serves counts as absent.
    EXPECT_EQ(OpenDevice(device->DevicePath()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Builds raw record bytes with a length that is not checked against the rest: Record(1, 0x85, {})
// is 1, 0, 0, 0, 0x85. The data bytes are filler.
Bytes Record(std::uint32_t length, std::uint8_t type, std::vector<std::uint32_t> words,
             std::size_t dataBytes = 0) {
    Bytes bytes;
    for (std::uint32_t word : std::vector<std::uint32_t>{length}) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    bytes.push_back(type);
    for (std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    bytes.resize(bytes.size() + dataBytes, 0x33);
    return bytes;
}

TEST_F(DeviceFileTest, ADeviceThatBreaksTheRulesLosesItsConnectionAndOthersGoOn) {
    // Some of these break the record format itself. Others are well formed but wrong at this
    // point, such as an answer to a tag never used, a second opened, or 65 bytes for a read that
    // asked for 64.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"length zero", Record(0, 0x84, {})},
        {"length too large", Record(70000, 0x84, {})},
        {"unknown type", Record(1, 0x99, {})},
        {"a host's type", Record(5, 0x05, {1})},
        {"payload too short", Record(5, 0x83, {1})},
        {"interrupt with payload", Record(3, 0x85, {}, 2)},
        {"answer to nothing", Record(13, 0x83, {777, 0, 1})},
        {"ioctl answer to nothing", Record(9, 0x82, {777, 0})},
        {"a second opened", Record(5, 0x81, {0})},
        {"read answer longer than asked", Record(9 + 65, 0x84, {0, 0}, 65)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, because the previous one has lost its connection.
        CScriptedDevice broken(bus, "broken");
        HANDLE brokenFile = OpenDevice(broken.DevicePath());
        ASSERT_NE(brokenFile, INVALID_HANDLE_VALUE);
        ASSERT_EQ(CreateIoCompletionPort(brokenFile, port, 9, 0), port);
        std::uint8_t buffer[64];
        OVERLAPPED record{};
        ReadFile(brokenFile, buffer, sizeof(buffer), nullptr, &record);
        // The read is outstanding before the bad bytes arrive, so that the loss of the connection
        // shows as a failed packet on the port.
        broken.AwaitRead();
        broken.SendRaw(c.bytes);
        const SPacket packet = NextPacket(port);
        EXPECT_FALSE(packet.ok);
        EXPECT_EQ(packet.error, ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(packet.record, &record);
        EXPECT_EQ(packet.key, 9u);
        // The host has to close its end as well, not only report the failure to the caller.
        broken.AwaitHostGone();
        DWORD returned = 0;
        EXPECT_FALSE(DeviceIoControl(brokenFile, VirtualBus::kIoctlGetDriverName, nullptr, 0,
                                     buffer, sizeof(buffer), &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_TRUE(CloseHandle(brokenFile));

        // The fixture's own device still opens and answers after each case, so the damage stays
        // with the one connection.
        HANDLE other = OpenDevice(device->DevicePath(), 0, GENERIC_READ);
        EXPECT_TRUE(DeviceIoControl(other, VirtualBus::kIoctlGetDriverName, nullptr, 0, buffer,
                                    sizeof(buffer), &returned, nullptr));
        CloseHandle(other);
    }
}

TEST_F(DeviceFileTest, ADeviceThatStopsAnsweringIsLetGoAfterFiveSeconds) {
    OpenOnPort();
    const std::uint8_t message[3] = {1, 2, 3};
    OVERLAPPED record{};
    // The held write gives the connection an outstanding transfer whose end can be seen on the
    // port.
    device->HoldWrites();
    WriteFile(file, message, sizeof(message), nullptr, &record);
    device->AwaitWrites(1);
    device->StopReading();
    char name[16];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(file, VirtualBus::kIoctlGetDriverName, nullptr, 0, name,
                                 sizeof(name), &returned, nullptr));
    // The control that waited in vain reports the time-out. The connection is given up with it, so
    // the held write and the later control fail as not connected.
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    const SPacket packet = NextPacket(port);
    EXPECT_EQ(packet.error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(packet.record, &record);
    EXPECT_FALSE(DeviceIoControl(file, VirtualBus::kIoctlGetDriverName, nullptr, 0, name,
                                 sizeof(name), &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(DeviceFileTest, AFloodOfNoticesEndsNothing) {
    OpenOnPort();
    Bytes flood;
    for (int i = 0; i < 20000; ++i) {
        const Bytes notice = Record(1, 0x85, {});
        flood.insert(flood.end(), notice.begin(), notice.end());
    }
    // 20000 notices of 5 bytes make 100000 bytes ahead of the next answer. No event is registered,
    // so they have nobody to tell, but the host must read through them to reach that answer.
    device->SendRaw(flood);
    char name[16];
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(file, VirtualBus::kIoctlGetDriverName, nullptr, 0, name,
                                sizeof(name), &returned, nullptr));
    EXPECT_EQ(std::string(name, returned), "velabus 1");
}

TEST_F(DeviceFileTest, BadArgumentsFailWithTheirErrors) {
    OpenOnPort();
    std::uint8_t buffer[4];
    OVERLAPPED record{};
    DWORD bytes = 0;
    // The calls share one record and buffer. That works because each is refused before a transfer
    // starts, so nothing stays outstanding between cases.
    const struct {
        const char* name;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"empty read", [&] { return ReadFile(file, buffer, 0, nullptr, &record); },
         ERROR_INVALID_PARAMETER},
        {"read too large", [&] { return ReadFile(file, buffer, 65537, nullptr, &record); },
         ERROR_INVALID_PARAMETER},
        {"no record", [&] { return ReadFile(file, buffer, 4, &bytes, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"not a file", [&] { return WriteFile(port, buffer, 4, nullptr, &record); },
         ERROR_INVALID_HANDLE},
        {"overlapped control",
         [&] { return DeviceIoControl(file, 1, buffer, 4, nullptr, 0, &bytes, &record); },
         ERROR_INVALID_PARAMETER},
        {"result of a port", [&] { return GetOverlappedResult(port, &record, &bytes, FALSE); },
         ERROR_INVALID_HANDLE},
        {"cancel nothing", [&] { return CancelIo(nullptr); }, ERROR_INVALID_HANDLE},
        {"write-only access",
         [&] {
             // The comparison turns the handle into a BOOL, so a failed open is false like the
             // other calls. The device is already open, so getting this error and not
             // ERROR_ACCESS_DENIED shows that the access is judged first.
             return CreateFileA(device->DevicePath().c_str(), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE;
         },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Cleared so that an error left by the previous case cannot satisfy the check of this one.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

} // namespace
