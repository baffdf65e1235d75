/*
 * Checks the record kept for one USB device and the filter that selects such records by product ID
 * and program kind. A filter holds a list of accepted product IDs and one kind; Matches on the
 * record accepts it only when both parts agree. In a filter -2 stands for any value, while -1 in a
 * record is merely the start value of a field not yet set and gets no special treatment.
 */
#include "port/USBDeviceInfo.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

namespace {

// Product ID and program kind start at -1, unlike the other numbers, which start at 0, so an unset
// one cannot be mistaken for a real 0. The slot index is the constructor's argument.
TEST(USBDeviceInfoTest, NewRecordHoldsItsStartValues) {
    const CUSBDeviceInfo info(5);
    EXPECT_EQ(info.GetProgramKind(), -1);
    EXPECT_EQ(info.GetInterfaceNumber(), 0);
    EXPECT_EQ(info.GetRequest0Value(), 0);
    EXPECT_EQ(info.GetRequest1Value(), 0);
    EXPECT_EQ(info.GetImageKind(), 0);
    EXPECT_EQ(info.GetBuildKind(), 0);
    EXPECT_TRUE(info.GetRequest6Text().empty());
    EXPECT_EQ(info.GetVendorId(), 0);
    EXPECT_EQ(info.GetProductId(), -1);
    EXPECT_EQ(info.GetVersion(), 0);
    EXPECT_EQ(info.GetBuild(), 0);
    EXPECT_EQ(info.GetMaxMessageSize(), 0u);
    EXPECT_FALSE(info.GetHasInterruptPipe());
    EXPECT_TRUE(info.GetInterfaceName().empty());
    EXPECT_TRUE(info.GetManufacturer().empty());
    EXPECT_TRUE(info.GetProductName().empty());
    EXPECT_TRUE(info.GetDeviceString().empty());
    EXPECT_EQ(info.GetSlotIndex(), 5);
    EXPECT_FALSE(info.GetNoDeviceQueries());
    EXPECT_FALSE(info.GetInUse());
}

TEST(USBDeviceInfoTest, InUseIsSettable) {
    CUSBDeviceInfo info(0);
    info.SetInUse(true);
    EXPECT_TRUE(info.GetInUse());
    info.SetInUse(false);
    EXPECT_FALSE(info.GetInUse());
}

// The two values given to a record, the filter put to it and the expected answer.
struct SMatchCase {
    int32_t productId;
    int32_t programKind;
    CDeviceFilter filter;
    bool matches;
};

// Lets a failing case be reported by its values; without it the test library would print the raw
// bytes of the struct.
void PrintTo(const SMatchCase& c, std::ostream* os) {
    *os << "product" << c.productId << "kind" << c.programKind << "filter";
    for (int32_t id : c.filter.GetProductIds()) {
        *os << id << ",";
    }
    *os << c.filter.GetProgramKind();
}

class MatchesTest : public testing::TestWithParam<SMatchCase> {};

// Only the two compared fields are set; the others keep their start values, so they cannot decide
// the result.
TEST_P(MatchesTest, ProductListAndKind) {
    CUSBDeviceInfo info(0);
    info.SetProductId(GetParam().productId);
    info.SetProgramKind(GetParam().programKind);
    EXPECT_EQ(info.Matches(GetParam().filter), GetParam().matches);
}

// Kind -1 fails against a filter for kind 0, even when any product is accepted, and passes only
// when the filter's kind is -2. In a list one hit is enough: {12, 34} accepts 34. A -2 among other
// IDs still accepts everything, so {34, -2} matches a record whose product is -1, while {34, 35}
// does not.
INSTANTIATE_TEST_SUITE_P(Filters, MatchesTest,
                         testing::Values(SMatchCase{34, 0, CDeviceFilter(34, 0), true},
                                         SMatchCase{34, 0, CDeviceFilter(-2, 0), true},
                                         SMatchCase{34, 0, CDeviceFilter(34, -2), true},
                                         SMatchCase{34, 0, CDeviceFilter(35, 0), false},
                                         SMatchCase{34, 0, CDeviceFilter(34, 1), false},
                                         SMatchCase{34, -1, CDeviceFilter(34, 0), false},
                                         SMatchCase{34, -1, CDeviceFilter(-2, 0), false},
                                         SMatchCase{34, -1, CDeviceFilter(34, -2), true},
                                         SMatchCase{34, 0, CDeviceFilter({12, 34}, 0), true},
                                         SMatchCase{34, 0, CDeviceFilter({12, 13}, 0), false},
                                         SMatchCase{-1, -1, CDeviceFilter({34, 35}, -2), false},
                                         SMatchCase{-1, -1, CDeviceFilter({34, -2}, -2), true}));

// The single-ID constructor stores a list of one, so code that reads the filter has only the list
// form to handle.
TEST(DeviceFilterTest, OneIdAndKindHoldsExactlyThem) {
    const CDeviceFilter filter(34, 0);
    EXPECT_EQ(filter.GetProductIds(), std::vector<int32_t>{34});
    EXPECT_EQ(filter.GetProgramKind(), 0);
}

// An empty list could match no device at all, so the constructor throws; a filter that exists has
// at least one ID.
TEST(DeviceFilterTest, EmptyListIsRefused) {
    EXPECT_THROW(CDeviceFilter(std::vector<int32_t>{}, 0), std::invalid_argument);
}

// Three IDs are used so that a copy keeping only the first would be noticed.
TEST(DeviceFilterTest, CopyKeepsTheWholeList) {
    const CDeviceFilter original({12, 34, 56}, 1);
    const CDeviceFilter copy = original;
    EXPECT_EQ(copy.GetProductIds(), (std::vector<int32_t>{12, 34, 56}));
    EXPECT_EQ(copy.GetProgramKind(), 1);
}

} // namespace
