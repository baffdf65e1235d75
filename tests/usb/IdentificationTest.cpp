// Identification of vela-instrument devices as the manager finds them, with the identification
// faults the instrument can commit.
#include "tests/usb/UsbFixture.h"

#include "platform/bus/BusConfig.h"
#include "usb/Identification.h"

namespace VelaTest {
namespace {

using Holm::USB::QueryDeviceCapabilities;

// The fields of a record, in the order of the record.
struct SExpectedInfo {
    // 0 in the record of an instrument that answers, -1 where the driver takes no device queries.
    int32_t programKind;
    uint16_t interfaceNumber;
    // In this and the other 16-bit values 0xFFFF stands for a value that was not obtained, as the
    // short-version case shows for the version.
    uint16_t request0Value;
    uint16_t request1Value;
    uint16_t imageKind;
    uint16_t buildKind;
    const char* request6Text;
    uint16_t vendorId;
    // Wider than the 16-bit vendor id because a record nobody has filled holds -1, which differs
    // from 0xFFFF.
    int32_t productId;
    uint16_t version;
    uint16_t build;
    uint32_t maxMessageSize;
    bool hasInterruptPipe;
    const char* interfaceName;
    const char* manufacturer;
    const char* productName;
    const char* deviceString;
    // True for drivers that are asked nothing about the device; the names then come from the
    // driver's row rather than from the device.
    bool noDeviceQueries;
};

// Uses EXPECT throughout, so one run shows every field that differs instead of stopping at the
// first.
void ExpectInfo(const CUSBDeviceInfo& info, const SExpectedInfo& expected) {
    EXPECT_EQ(info.GetProgramKind(), expected.programKind);
    EXPECT_EQ(info.GetInterfaceNumber(), expected.interfaceNumber);
    EXPECT_EQ(info.GetRequest0Value(), expected.request0Value);
    EXPECT_EQ(info.GetRequest1Value(), expected.request1Value);
    EXPECT_EQ(info.GetImageKind(), expected.imageKind);
    EXPECT_EQ(info.GetBuildKind(), expected.buildKind);
    EXPECT_EQ(info.GetRequest6Text(), expected.request6Text);
    EXPECT_EQ(info.GetVendorId(), expected.vendorId);
    EXPECT_EQ(info.GetProductId(), expected.productId);
    EXPECT_EQ(info.GetVersion(), expected.version);
    EXPECT_EQ(info.GetBuild(), expected.build);
    EXPECT_EQ(info.GetMaxMessageSize(), expected.maxMessageSize);
    EXPECT_EQ(info.GetHasInterruptPipe(), expected.hasInterruptPipe);
    EXPECT_EQ(info.GetInterfaceName(), expected.interfaceName);
    EXPECT_EQ(info.GetManufacturer(), expected.manufacturer);
    EXPECT_EQ(info.GetProductName(), expected.productName);
    EXPECT_EQ(info.GetDeviceString(), expected.deviceString);
    EXPECT_EQ(info.GetNoDeviceQueries(), expected.noDeviceQueries);
    // Not part of the expected values: each record compared here belongs to a device that was
    // identified, and such a record must not carry the in-use mark.
    EXPECT_FALSE(info.GetInUse());
}

// The Vela Sonet 2 running its operating system, as the instrument reports it.
constexpr SExpectedInfo kSonet{0,
                               0,
                               3,
                               61,
                               0,
                               0,
                               "Vela Sonet 2, 61 keys, virtual",
                               0x3A7C,
                               34,
                               118,
                               214,
                               49152,
                               true,
                               "Control",
                               "Morvik",
                               "Vela Sonet 2",
                               "VS2-device",
                               false};

// A driver that answers no device queries: the generic driver's row and the defaults.
constexpr SExpectedInfo kGenericDefaults{
    -1,          0xFFFF,    0xFFFF,          0xFFFF,
    0xFFFF,      0xFFFF,    "(unknown)",     0x3A7C,
    0x7F00,      0xFFFF,    0xFFFF,          0,
    false,       "Control", "Morvik Studio", "Morvik Generic USB Driver",
    "(unknown)", true};

// Takes the record by value, so the shared constant stays as it is and each case states only what
// differs from it. The plain function pointer accepts lambdas without captures only.
SExpectedInfo With(SExpectedInfo info, void (*change)(SExpectedInfo&)) {
    change(info);
    return info;
}

// One instrument started with the given options and the full record that must come of it; the name
// becomes part of the test's name, so it has to be unique and alphanumeric.
struct SIdentificationCase {
    const char* name;
    std::vector<std::string> options;
    SExpectedInfo expected;
};

class IdentificationTest : public CUsbTest,
                           public testing::WithParamInterface<SIdentificationCase> {};

TEST_P(IdentificationTest, DeviceIsIdentifiedIntoItsRecord) {
    const int slot = Attach("device", GetParam().options);
    // Exactly one call is allowed: an error report beside the arrival fails the test as well.
    ASSERT_EQ(owner.Calls(), std::vector<std::string>({"arrived " + std::to_string(slot)}));
    const CUSBDeviceInfo* info = manager->GetDeviceInfo(slot);
    // An empty slot gives a null pointer, so the test has to stop here before the record is read.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetSlotIndex(), slot);
    ExpectInfo(*info, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, IdentificationTest,
    testing::Values(
        SIdentificationCase{"Sonet", {}, kSonet},
        SIdentificationCase{
            "GivenSerial",
            {"--serial", "SN 0042/b"},
            With(kSonet, [](SExpectedInfo& info) { info.deviceString = "SN 0042/b"; })},
        // String index 0 names no string: the record keeps its default, which is no serial.
        SIdentificationCase{
            "NoSerial",
            {"--no-serial"},
            With(kSonet, [](SExpectedInfo& info) { info.deviceString = "(unknown)"; })},
        SIdentificationCase{"UpdateProgramHasTheSameSerial",
                            {"--os", "none"},
                            With(kSonet,
                                 [](SExpectedInfo& info) {
                                     // Without an operating system only these three values change:
                                     // version 118 becomes 38 and build 214 becomes 56, while the
                                     // product id, names and device string stay those of the
                                     // Sonet.
                                     info.imageKind = 4;
                                     info.version = 38;
                                     info.build = 56;
                                 })},
        SIdentificationCase{"Lumen",
                            {"--product", "lumen"},
                            With(kSonet,
                                 [](SExpectedInfo& info) {
                                     // 0x25 is 37, against the Sonet's 34.
                                     info.productId = 0x25;
                                     info.productName = "Vela Lumen";
                                     info.hasInterruptPipe = false;
                                 })},
        SIdentificationCase{"OddLengthString", {"--id-fault", "odd-string"}, kSonet},
        SIdentificationCase{"ShortVendorValue",
                            {"--id-fault", "short-version"},
                            With(kSonet, [](SExpectedInfo& info) { info.version = 0xFFFF; })},
        SIdentificationCase{"OldDriverName", {"--id-fault", "old-driver"}, kGenericDefaults},
        SIdentificationCase{
            "FailingDriverName", {"--id-fault", "no-driver-name"}, kGenericDefaults}),
    [](const testing::TestParamInfo<SIdentificationCase>& info) { return info.param.name; });

// A class the driver has none of: reported as code 12, the record untouched.
TEST_F(CUsbTest, UnknownClassIsNotIdentified) {
    const int slot = Attach("sonet");
    // A record of the test's own, not one of the manager's, so what the query leaves in it can be
    // examined directly.
    CUSBDeviceInfo info(7);
    const GUID unknown{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The path belongs to an attached device, so the class is the only thing wrong with this
    // query.
    EXPECT_EQ(QueryDeviceCapabilities(devices.back()->DevicePath(), unknown, &info, &owner),
              Holm::USB::NOT_IDENTIFIED);
    EXPECT_EQ(owner.Calls(),
              std::vector<std::string>({"arrived " + std::to_string(slot), "error code 12"}));
    // The values of a fresh record. A record filled with defaults would show 0x7F00 or "(unknown)"
    // instead, as the generic rows above do.
    EXPECT_EQ(info.GetProductId(), -1);
    EXPECT_EQ(info.GetProductName(), "");
}

// A device held open elsewhere is in use; a path with nothing behind it is not identified.
TEST_F(CUsbTest, HeldOrVanishedDeviceIsNotIdentified) {
    Attach("sonet");
    const std::string path = devices.back()->DevicePath();
    // Share mode 0 refuses every further open of the path until this handle is closed.
    const HANDLE held =
        CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileA reports failure with this value, not with a null handle.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CUSBDeviceInfo info(0);
    EXPECT_EQ(QueryDeviceCapabilities(path, *Holm::USB::kInterfaceClasses[0], &info, &owner),
              Holm::USB::IDENTIFY_IN_USE);
    // Closed before the device is unplugged, so that the second query meets a missing device and
    // not a held one.
    CloseHandle(held);
    devices.back()->Unplug();
    EXPECT_EQ(QueryDeviceCapabilities(path, *Holm::USB::kInterfaceClasses[0], &info, &owner),
              Holm::USB::NOT_IDENTIFIED);
    // The same record went through both failed queries and still holds its initial product id.
    EXPECT_EQ(info.GetProductId(), -1);
}

// The driver variants vela-instrument does not play, with what decides their rows.
struct SVariantCase {
    const char* name;
    // What the scripted device answers with: interface class, product id, driver name, product
    // string and whether it has an interrupt pipe.
    SScriptedIdentity identity;
    const char* productName;
    const char* interfaceName;
    int32_t productId;
    bool hasInterruptPipe;
    // Also decides which manufacturer the test expects.
    bool noDeviceQueries;
};

class VariantIdentificationTest : public CUsbTest,
                                  public testing::WithParamInterface<SVariantCase> {};

// Compares what the device says of itself with what the record ends up with; where they differ,
// the driver's row has decided.
TEST_P(VariantIdentificationTest, RowAndDeviceDecide) {
    const SVariantCase& variant = GetParam();
    const int slot = AttachScripted("device", variant.identity);
    ASSERT_EQ(owner.Calls(), std::vector<std::string>({"arrived " + std::to_string(slot)}));
    const CUSBDeviceInfo* info = manager->GetDeviceInfo(slot);
    EXPECT_EQ(info->GetProductName(), variant.productName);
    EXPECT_EQ(info->GetInterfaceName(), variant.interfaceName);
    EXPECT_EQ(info->GetProductId(), variant.productId);
    EXPECT_EQ(info->GetHasInterruptPipe(), variant.hasInterruptPipe);
    EXPECT_EQ(info->GetNoDeviceQueries(), variant.noDeviceQueries);
    // With no device queries the row supplies "Morvik Studio"; otherwise the scripted device's
    // string 1, "Morvik", is read.
    EXPECT_EQ(info->GetManufacturer(), variant.noDeviceQueries ? "Morvik Studio" : "Morvik");
}

// The old trace driver announces product 0x1234 and the string "Trace", yet neither is asked for,
// so the record shows 0xFFFF and the row's name. The two generic cases both announce an interrupt
// pipe and differ only in the product id: 0x40 keeps the pipe, 0x30 is recorded without one.
INSTANTIATE_TEST_SUITE_P(
    Variants, VariantIdentificationTest,
    testing::Values(
        SVariantCase{"TraceOldDriver",
                     {VirtualBus::kClassGenericTrace, 0x1234, "MORVIUSB 1.0", "Trace", true},
                     "Morvik Generic Trace USB Driver",
                     "Trace",
                     0xFFFF,
                     true,
                     true},
        SVariantCase{"Lattice",
                     {VirtualBus::kClassLattice, 0x21, "velabus 1", "Vela Lattice", true},
                     "Vela Lattice",
                     "Control",
                     0x21,
                     true,
                     false},
        SVariantCase{"GenericWithInterruptPipe",
                     {VirtualBus::kClassGeneric, 0x40, "velabus 1", "Other", true},
                     "Other",
                     "Control",
                     0x40,
                     true,
                     false},
        SVariantCase{"GenericNoInterruptProduct",
                     {VirtualBus::kClassGeneric, 0x30, "velabus 1", "Other", true},
                     "Other",
                     "Control",
                     0x30,
                     false,
                     false}),
    [](const testing::TestParamInfo<SVariantCase>& info) { return info.param.name; });

// A string descriptor is read as its length byte, then as many bytes as it says, at most 255.
TEST_F(CUsbTest, StringDescriptorIsReadAtTheLengthItAnnounces) {
    // Each character takes two bytes after a two-byte head, so 31 characters make a descriptor of
    // 2 + 62 = 64 bytes.
    const std::string product31(31, 'p');
    // The longest string a descriptor can hold: 2 + 252 = 254 bytes, while 127 characters would
    // need 256 and no longer fit the length byte.
    const std::string product126(126, 'q');
    for (const std::string& product : {product31, product126}) {
        // Both devices stay attached, so the length in the name, d31 and d126, keeps them apart.
        const int slot =
            AttachScripted("d" + std::to_string(product.size()),
                           {VirtualBus::kClassGeneric, 0x22, "velabus 1", product.c_str(), true});
        // The first request fetches only the two-byte head, the second the whole length found
        // there: 2 then 64, and 2 then 254. The device notes the length asked for, not the length
        // it returned.
        EXPECT_EQ(scripted.back()->ProductStringRequests(),
                  std::vector<uint16_t>({2, static_cast<uint16_t>(2 + 2 * product.size())}));
        EXPECT_EQ(manager->GetDeviceInfo(slot)->GetProductName(), product);
    }
}

// A device that answers every I/O control a second late holds the rescan no longer than the
// identification's budget (the whole query list would take some 24 s), is not identified and not
// asked again while it stays; once it has left, it is asked afresh when it comes back.
TEST_F(CUsbTest, ASlowDeviceIsNotIdentifiedAndHoldsTheRescanAboutASecond) {
    scripted.push_back(std::make_unique<CScriptedDevice>(bus, "slow"));
    scripted.back()->AnswerIoctlsLate(std::chrono::milliseconds(1000));
    // The device counts as known although it could not be identified, which is why the test waits
    // for the count and not for an arrival.
    ASSERT_TRUE(RunUntil([&] { return manager->GetKnownDeviceCount() == 1; }));
    // Two seconds leave room for the budget of about one second plus the work around it, and are
    // still far below the time of a full query list.
    EXPECT_LT(manager->longestRescan, std::chrono::seconds(2));
    // A second rescan with the device still present: asking it again would show up as a long
    // rescan, and reporting it as a call to the owner.
    Rescan();
    EXPECT_TRUE(owner.Calls().empty());
    EXPECT_LT(manager->longestRescan, std::chrono::seconds(2));

    scripted.back()->Detach();
    // The manager has to notice the absence before the name is used again; otherwise the new
    // device would pass for the one it already knows.
    ASSERT_TRUE(RunUntil([&] { return manager->GetKnownDeviceCount() == 0; }));
    // Same name and default identity as the device that left, but this one answers without delay.
    const int slot = AttachScripted("slow", {});
    ASSERT_NE(slot, -1);
    // Only the last call is compared, as the arrival is what has to come out of the return.
    EXPECT_EQ(owner.Calls().back(), "arrived " + std::to_string(slot));
}

} // namespace
} // namespace VelaTest
