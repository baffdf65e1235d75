/*
 * Checks the table that ties message names to pairs of protocol and message number. Chosen pairs
 * are looked up in both directions, then the numbers of each protocol are walked to show that they
 * are named without gaps or repeats. The last test covers names and numbers that must find
 * nothing.
 */
#include "instrument/bus/MessageNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Instrument::FindMessage;
using Instrument::MessageName;
using Instrument::SMessageKey;

struct SNameCase {
    const char* name;
    SMessageKey key;
};

// The first and last message of each protocol, and the names the fault knobs are given most.
const SNameCase kNames[] = {
    {"ctrl.QryVersion", {7, 0}},       {"ctrl.QryVersionSpec", {7, 6}},
    {"ctrl.AckSetSerial", {7, 9}},     {"it.QryInfo", {2, 0}},
    {"it.ReqErase", {2, 8}},           {"it.ReqXfrEnd", {2, 6}},
    {"it.AckUpdRefChecksum", {2, 19}}, {"ui.ReqBegin", {6, 0}},
    {"ui.ReqProgress", {6, 7}},
};

TEST(MessageNamesTest, NamesAndKeysGoBothWays) {
    for (const SNameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        const auto key = FindMessage(c.name);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->protocolId, c.key.protocolId);
        EXPECT_EQ(key->messageId, c.key.messageId);
        // Stops the test on a missing name, before the comparison below uses the pointer.
        ASSERT_NE(MessageName(c.key), nullptr);
        EXPECT_STREQ(MessageName(c.key), c.name);
    }
}

TEST(MessageNamesTest, EveryNumberOfEachProtocolHasOneNameOfItsOwn) {
    const struct {
        uint32_t protocolId;
        uint32_t count;
        const char* prefix;
    } protocols[] = {{7, 10, "ctrl."}, {2, 20, "it."}, {6, 8, "ui."}};
    std::set<std::string> names;
    for (const auto& protocol : protocols) {
        for (uint32_t id = 0; id < protocol.count; ++id) {
            const char* name = MessageName({protocol.protocolId, id});
            ASSERT_NE(name, nullptr) << protocol.prefix << id;
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the name begins with its protocol's prefix.
            EXPECT_EQ(std::string(name).rfind(protocol.prefix, 0), 0u) << name;
            EXPECT_TRUE(names.insert(name).second) << name;
        }
        // Numbers start at 0, so the count itself is the first one without a name: ctrl has 0 to
        // 9, and 10 must give null.
        EXPECT_EQ(MessageName({protocol.protocolId, protocol.count}), nullptr);
    }
    // 10, 20 and 8 names make 38, with none shared between protocols.
    EXPECT_EQ(names.size(), 38u);
}

TEST(MessageNamesTest, UnknownNamesAndNumbersHaveNone) {
    // The lookup takes whole names only: a missing prefix, a prefix alone, other letter case or a
    // trailing space finds nothing.
    for (const char* name :
         {"", "QryVersion", "ctrl.", "ctrl.qryversion", "it.QryInfo ", "ui.Foo"}) {
        EXPECT_FALSE(FindMessage(name).has_value()) << name;
    }
    EXPECT_EQ(MessageName({0, 0}), nullptr);
    EXPECT_EQ(MessageName({3, 1}), nullptr);
}

} // namespace
