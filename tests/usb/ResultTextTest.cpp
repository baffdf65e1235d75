/*
 * Checks the wording made from a result's code and system error, and that an exception hands back
 * the result it was thrown with. Codes fall into two groups, each with its own table: those with a
 * fixed text, and those whose text is a prefix followed by the system's message. Codes outside
 * both groups must give "Unknown result". The tests keep no state between them, so a new code
 * needs only a row in the matching table.
 */
#include "usb/USBResult.h"

#include <gtest/gtest.h>

namespace {

using Holm::USB::GetResultText;
using Holm::USB::SUSBResult;
using Holm::USB::XUSBException;

struct STextCase {
    int32_t code;
    const char* text;
};

class ResultTextTest : public testing::TestWithParam<STextCase> {};

TEST_P(ResultTextTest, CodeHasItsText) {
    // The system error is 0 here, as these texts do not depend on one.
    EXPECT_EQ(GetResultText({GetParam().code, 0}), GetParam().text);
}

// Code 33 has a text of its own, while 34, 20 and -1 stand for codes above, between and below the
// known ones.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, ResultTextTest,
    testing::Values(
        STextCase{0, "Success"}, STextCase{2, "Device already opened by another application"},
        STextCase{3, "Bulk pipe read cancelled"}, STextCase{4, "Bulk pipe write cancelled"},
        STextCase{5, "Unable to start an async bulk read: A read already sent out"},
        STextCase{6, "Interrupt pipe read cancelled"}, STextCase{10, "Unknown internal error"},
        STextCase{11, "No matching overlapped structure"}, STextCase{12, "Undefined product type"},
        STextCase{13, "Device not supported"}, STextCase{33, "Unknown error"},
        STextCase{34, "Unknown result"}, STextCase{20, "Unknown result"},
        STextCase{-1, "Unknown result"}));

struct SSystemTextCase {
    int32_t code;
    // Ends with the colon and the blank, so that what follows it is the system's text alone.
    const char* prefix;
};

class SystemTextTest : public testing::TestWithParam<SSystemTextCase> {};

// The system's own text for the error follows the prefix.
TEST_P(SystemTextTest, CarriesTheSystemsText) {
    const wxString text = GetResultText({GetParam().code, ERROR_ACCESS_DENIED});
    const wxString prefix = GetParam().prefix;
    // Has to hold before the next check, which cuts the text at the prefix's length.
    ASSERT_TRUE(text.StartsWith(prefix)) << text;
    // Looks for one word in lower case, so the system's exact wording and capitals do not matter.
    EXPECT_TRUE(text.Mid(prefix.length()).Lower().Contains("access")) << text;
    // The sentence ends with the system's text, not with the line break the system puts after it.
    EXPECT_FALSE(text.EndsWith("\n") || text.EndsWith("\r")) << text;
}

TEST(ResultText, AGoneDeviceReadsAsOneSentence) {
    EXPECT_EQ(GetResultText({8, ERROR_DEVICE_NOT_CONNECTED}),
              "Bulk pipe write failed: The device is not connected.");
}

INSTANTIATE_TEST_SUITE_P(EveryCodeWithASystemError, SystemTextTest,
                         testing::Values(SSystemTextCase{1, "Unable to open device: "},
                                         SSystemTextCase{7, "Bulk pipe read failed: "},
                                         SSystemTextCase{8, "Bulk pipe write failed: "},
                                         SSystemTextCase{9, "Interrupt pipe read failed: "},
                                         SSystemTextCase{14, "PostMessage failed: "},
                                         SSystemTextCase{15, "WaitForMultiple failed: "},
                                         SSystemTextCase{16, "BuildDeviceList failed: "},
                                         SSystemTextCase{17, "RegisterEvent failed: "},
                                         SSystemTextCase{18, "UnregisterEvent failed: "},
                                         SSystemTextCase{19,
                                                         "Unable to create IOCompletionPort: "}));

TEST(ResultText, UnfilledRecordIsUnknownResult) {
    // A result nobody has filled in must not read as "Success", the text of code 0.
    EXPECT_EQ(GetResultText(SUSBResult{}), "Unknown result");
}

TEST(USBException, CarriesItsResult) {
    try {
        // Both members get values that differ from each other, so a mix-up of the two would show.
        throw XUSBException({8, ERROR_INVALID_PARAMETER});
    } catch (const XUSBException& caught) {
        EXPECT_EQ(caught.GetResult().code, 8);
        EXPECT_EQ(caught.GetResult().systemError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

} // namespace
