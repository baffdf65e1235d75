/*
 * Starts an instrument process with a row's options, sends it one I/O control and compares the
 * status and data with the row. The rows cover the driver's own questions, standard descriptor
 * requests and vendor requests, in the operating system and in the update program, some with a
 * fault switched on by option. Two further tests check the socket path a product attaches under
 * and the order in which interrupt packets are signalled and read. The fixture supplies the
 * process, so each test begins with an instrument of its own.
 */
#include "tests/instrument/bus/BusFixture.h"

#include "platform/bus/BusConfig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using VelaTest::BusInstrumentTest;
using VelaTest::Bytes;
using VelaTest::SBusAnswer;

constexpr uint32_t kDriverName = VirtualBus::kIoctlGetDriverName;
constexpr uint32_t kProductIndex = VirtualBus::kIoctlGetProductIndex;
constexpr uint32_t kDeviceStringIndex = VirtualBus::kIoctlGetDeviceStringIndex;
constexpr uint32_t kInterfaceNumber = VirtualBus::kIoctlGetInterfaceNumber;
constexpr uint32_t kControlTransfer = VirtualBus::kIoctlControlTransfer;
constexpr uint32_t kRegisterEvent = VirtualBus::kIoctlRegisterEvent;
constexpr uint32_t kReadInterrupt = VirtualBus::kIoctlReadInterrupt;
constexpr uint32_t kInvalidFunction = VirtualBus::kStatusInvalidFunction;
// A control transfer the device stalls comes back to the host as this general failure, as does the
// driver name request that is made to fail.
constexpr uint32_t kStalled = VirtualBus::kStatusGenFailure;

// A shorter name for the packet builder keeps the rows below readable.
const auto Setup = VelaTest::SetupPacket;

// Copies the characters without a terminating zero, so the expected driver name has exactly the
// length of its text.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A string descriptor: bLength, 3, the text in UTF-16LE.
Bytes StringDescriptor(const std::string& text) {
    // The length counts the two header bytes and two bytes for each character: "Control" has 7
    // characters and gives 2 + 14 = 16, the value the StringHeaderOnly row expects. It must fit in
    // one byte, so a text may have at most 126 characters.
    Bytes descriptor{static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        // A zero high byte makes correct UTF-16LE for ASCII characters, so the texts must stay
        // within ASCII.
        descriptor.insert(descriptor.end(), {static_cast<uint8_t>(c), 0});
    }
    return descriptor;
}

// These 18 bytes are the complete answer to the DeviceDescriptor row. The NoSerialDescriptorIndex
// row reuses them with one byte changed, so an edit here alters both expectations.
const Bytes kSonetDescriptor{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x7C,
                             0x3A, 0x22, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};

// One I/O control against an instrument started with the given options.
struct SIdentificationCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Command-line options for the process; an empty list starts it with its defaults.
    std::vector<std::string> options;
    uint32_t code;
    // Bytes sent with the control. A control transfer needs the whole 8-byte set-up packet here;
    // the TransferWithoutSetup row sends two bytes and expects an invalid parameter status.
    Bytes input;
    // Room for the answer. A longer text is cut to it and still succeeds: with 3 the driver's name
    // "velabus 1" comes back as "vel" and status 0. The control transfer rows with a set-up packet
    // give the same number as in its length field.
    uint32_t capacity;
    // Expected status, 0 for success. Fixed-size values are not cut the way texts are: WrongLength
    // asks four bytes of a two-byte version and expects a stall.
    uint32_t status;
    // Expected data, compared in full, so a single surplus byte fails the row. It is empty where
    // the request is refused.
    Bytes output;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// in place of a dump of its bytes.
void PrintTo(const SIdentificationCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest builds a new fixture object for each row, so the options of one row cannot reach the
// next.
class BusIdentificationTest : public BusInstrumentTest,
                              public testing::WithParamInterface<SIdentificationCase> {};

TEST_P(BusIdentificationTest, AnswersTheDriversQuestions) {
    ASSERT_TRUE(process.Start(GetParam().options));
    // A bare host is enough, since the rows send no tool messages and need no port or protocol
    // ends.
    VelaTest::CBusHost host(process.SocketPath());
    // Access 1 permits I/O controls but no bulk transfers, so the rows also show that
    // identification needs no more than that.
    ASSERT_EQ(host.Open(1), 0u);
    // One request is made per process, so no row depends on state left by an earlier request.
    const SBusAnswer answer = host.Ioctl(GetParam().code, GetParam().capacity, GetParam().input);
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_EQ(answer.data, GetParam().output);
}

// With no operating system to run, the instrument starts in its update program.
const std::vector<std::string> kInUpdateProgram{"--os", "none"};

// In the rows with request type 0x80 and request 6, the value's high byte is the descriptor type
// and its low byte the index: 0x0302 asks for string 2, and 0x0409 is the language. Request types
// 0xC0 and 0xC1 address a vendor request to the device and to an interface. For an interface the
// index field gives its number, so OtherInterface asks interface 1 and expects a stall. Numbers
// are little-endian: {0x00, 0xC0, 0, 0} is 0xC000, or 49152, and the given 4096 comes back as
// {0x00, 0x10, 0, 0}.
INSTANTIATE_TEST_SUITE_P(
    Values, BusIdentificationTest,
    testing::Values(
        SIdentificationCase{"DriverName", {}, kDriverName, {}, 255, 0, Text("velabus 1")},
        SIdentificationCase{"DriverNameCut", {}, kDriverName, {}, 3, 0, Text("vel")},
        SIdentificationCase{"ProductIndex", {}, kProductIndex, {}, 1, 0, {2}},
        SIdentificationCase{"InterfaceNumber", {}, kInterfaceNumber, {}, 2, 0, {0, 0}},
        SIdentificationCase{"UnknownCode", {}, 0x222040, {}, 16, kInvalidFunction, {}},
        SIdentificationCase{"TransferWithoutSetup",
                            {},
                            kControlTransfer,
                            {0x80, 6},
                            18,
                            VirtualBus::kStatusInvalidParameter,
                            {}},
        SIdentificationCase{"DeviceDescriptor",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0100, 0, 18),
                            18,
                            0,
                            kSonetDescriptor},
        SIdentificationCase{"Languages",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0300, 0, 255),
                            255,
                            0,
                            {4, 3, 0x09, 0x04}},
        SIdentificationCase{"Manufacturer",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0301, 0x0409, 255),
                            255,
                            0,
                            StringDescriptor("Morvik")},
        SIdentificationCase{"Product",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0302, 0x0409, 255),
                            255,
                            0,
                            StringDescriptor("Vela Sonet 2")},
        SIdentificationCase{"StringHeaderOnly",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0304, 0x0409, 2),
                            2,
                            0,
                            {16, 3}},
        SIdentificationCase{"Interface",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0304, 0x0409, 255),
                            255,
                            0,
                            StringDescriptor("Control")},
        // The serial: derived from the name by default, the same in the update program.
        SIdentificationCase{"SerialFromTheName",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0303, 0x0409, 255),
                            255,
                            0,
                            StringDescriptor("VS2-sonet2")},
        SIdentificationCase{"SerialInTheUpdateProgram",
                            {"--os", "none", "--serial", "A-1"},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0303, 0x0409, 255),
                            255,
                            0,
                            StringDescriptor("A-1")},
        SIdentificationCase{"SerialIndex", {}, kDeviceStringIndex, {}, 1, 0, {3}},
        SIdentificationCase{"NoSerialIndex", {"--no-serial"}, kDeviceStringIndex, {}, 1, 0, {0}},
        SIdentificationCase{"NoSerialDescriptorIndex",
                            {"--no-serial"},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0100, 0, 18),
                            18,
                            0,
                            [] {
                                Bytes descriptor = kSonetDescriptor;
                                // Without a serial the descriptor's serial string index is 0,
                                // which agrees with the NoSerialIndex row; the other bytes stay as
                                // they were.
                                descriptor[16] = 0;
                                return descriptor;
                            }()},
        SIdentificationCase{"NoSuchString",
                            {},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0309, 0x0409, 255),
                            255,
                            kStalled,
                            {}},
        SIdentificationCase{"ImageKindOperatingSystem",
                            {},
                            kControlTransfer,
                            Setup(0xC0, 2, 0, 0, 2),
                            2,
                            0,
                            {0, 0}},
        SIdentificationCase{"ImageKindUpdateProgram",
                            kInUpdateProgram,
                            kControlTransfer,
                            Setup(0xC1, 2, 0, 0, 2),
                            2,
                            0,
                            {4, 0}},
        SIdentificationCase{"VersionOperatingSystem",
                            {},
                            kControlTransfer,
                            Setup(0xC0, 4, 0, 0, 2),
                            2,
                            0,
                            {118, 0}},
        SIdentificationCase{"BuildUpdateProgram",
                            kInUpdateProgram,
                            kControlTransfer,
                            Setup(0xC0, 5, 0, 0, 2),
                            2,
                            0,
                            {56, 0}},
        SIdentificationCase{"CurrentSystem",
                            {"--os", "current"},
                            kControlTransfer,
                            Setup(0xC0, 5, 0, 0, 2),
                            2,
                            0,
                            {226, 0}},
        SIdentificationCase{"LargestMessage",
                            {},
                            kControlTransfer,
                            Setup(0xC0, 8, 0, 0, 4),
                            4,
                            0,
                            {0x00, 0xC0, 0, 0}},
        SIdentificationCase{"LargestMessageGiven",
                            {"--max-message", "4096"},
                            kControlTransfer,
                            Setup(0xC1, 8, 0, 0, 4),
                            4,
                            0,
                            {0x00, 0x10, 0, 0}},
        SIdentificationCase{"ProgramKindUpdateProgram",
                            kInUpdateProgram,
                            kControlTransfer,
                            Setup(0xC1, 9, 0, 0, 2),
                            2,
                            0,
                            {0, 0}},
        SIdentificationCase{"ProgramKindOfTheDevice",
                            {},
                            kControlTransfer,
                            Setup(0xC0, 9, 0, 0, 2),
                            2,
                            kStalled,
                            {}},
        SIdentificationCase{
            "WrongLength", {}, kControlTransfer, Setup(0xC0, 4, 0, 0, 4), 4, kStalled, {}},
        SIdentificationCase{
            "OtherInterface", {}, kControlTransfer, Setup(0xC1, 4, 0, 1, 2), 2, kStalled, {}},
        SIdentificationCase{
            "UnknownRequest", {}, kControlTransfer, Setup(0xC0, 7, 0, 0, 2), 2, kStalled, {}},
        SIdentificationCase{
            "DescriptionCut", {}, kControlTransfer, Setup(0xC1, 6, 0, 0, 4), 4, 0, Text("Vela")},
        SIdentificationCase{"Lumen",
                            {"--product", "lumen"},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0302, 0x0409, 255),
                            255,
                            0,
                            StringDescriptor("Vela Lumen")},
        SIdentificationCase{"LumenHasNoInterruptPipe",
                            {"--product", "lumen"},
                            kRegisterEvent,
                            {1, 0, 0, 0},
                            0,
                            kInvalidFunction,
                            {}},
        SIdentificationCase{"OddString",
                            {"--id-fault", "odd-string"},
                            kControlTransfer,
                            Setup(0x80, 6, 0x0302, 0x0409, 255),
                            255,
                            0,
                            [] {
                                Bytes odd = StringDescriptor("Vela Sonet 2");
                                // "Vela Sonet 2" has 12 characters and a proper length of 2 + 24 =
                                // 26. The fault reports 27 and sends one more byte, leaving half a
                                // UTF-16 unit at the end. Length and size still agree, so a reader
                                // can notice the fault only by the odd count.
                                odd[0] = 27;
                                odd.push_back(0);
                                return odd;
                            }()},
        SIdentificationCase{"ShortVersion",
                            {"--id-fault", "short-version"},
                            kControlTransfer,
                            Setup(0xC0, 4, 0, 0, 2),
                            2,
                            0,
                            {118}},
        SIdentificationCase{"OldDriver",
                            {"--id-fault", "old-driver"},
                            kDriverName,
                            {},
                            255,
                            0,
                            Text("MORVIUSB 2.4")},
        SIdentificationCase{"FailingDriverName",
                            {"--id-fault", "no-driver-name"},
                            kDriverName,
                            {},
                            255,
                            kStalled,
                            {}}),
    [](const testing::TestParamInfo<SIdentificationCase>& info) { return info.param.name; });

// The socket's name carries the interface class the product attaches under.
struct SClassCase {
    // Passed to the process as the value of --product.
    const char* product;
    // Expected class with its braces, exactly as it stands in the socket's file name.
    const char* classGuid;
};

class BusClassTest : public BusInstrumentTest, public testing::WithParamInterface<SClassCase> {};

TEST_P(BusClassTest, AttachesUnderItsInterfaceClass) {
    // The second argument is the name that follows the # in the path, given here so that the
    // expected path is known in full.
    ASSERT_TRUE(process.Start({"--product", GetParam().product}, "dev-1"));
    // The complete path is compared, so the directory, the class and the device name are all
    // checked together.
    EXPECT_EQ(process.SocketPath(), process.BusDirectory() + "/" + GetParam().classGuid + "#dev-1");
}

// The three classes differ in their last byte alone (11, 14 and FF), so a mix-up between products
// shows up only there.
INSTANTIATE_TEST_SUITE_P(
    Products, BusClassTest,
    testing::Values(SClassCase{"sonet2", "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A11}"},
                    SClassCase{"lumen", "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A14}"},
                    SClassCase{"unknown-class", "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0AFF}"}));

// The interrupt pipe: the packet of the start is waiting when the host registers its event, and
// each version reply queues another.
TEST_F(BusInstrumentTest, SignalsInterruptDataToTheRegisteredHost) {
    ASSERT_TRUE(process.Start());
    std::unique_ptr<VelaTest::SToolSession> session = OpenSession();
    VelaTest::CBusHost& host = session->host;
    // Registering comes first because the test expects the packet already waiting from the start
    // to be signalled once the host has registered.
    EXPECT_EQ(host.Ioctl(kRegisterEvent, 0, {1, 0, 0, 0}).status, 0u);
    EXPECT_EQ(host.Ioctl(kReadInterrupt, 16).data, (Bytes{1, 0, 0}));
    // The first read took the packet out of the queue, so a second one finds no data.
    EXPECT_EQ(host.Ioctl(kReadInterrupt, 16).data, Bytes{});
    // INTERRUPT records are counted while a call waits for its own answer. The calls above have
    // therefore picked up the signal by now, and the empty read has added none.
    EXPECT_EQ(host.Interrupts(), 1);
    session->control.QueryVersionSpec(Tarn::Protocol::Ctrl::kModeOperatingSystem);
    // Takes the version reply off the bulk pipe, so that the next call on the host does not run
    // ahead of the reply that queues the second packet.
    ASSERT_TRUE(session->port.Pump());
    EXPECT_EQ(host.Ioctl(kReadInterrupt, 16).data, (Bytes{2, 7, 7}));
    // One signal for the packet of the start and one for the version reply.
    EXPECT_EQ(host.Interrupts(), 2);
}

} // namespace
