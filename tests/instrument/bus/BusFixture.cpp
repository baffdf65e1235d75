/*
 * Opens a connection for tests; failed checks are recorded, yet the caller gets the session
 * anyway.
 */
#include "tests/instrument/bus/BusFixture.h"

namespace VelaTest {

std::unique_ptr<SToolSession> BusInstrumentTest::OpenSession() {
    auto session = std::make_unique<SToolSession>(process.SocketPath());
    EXPECT_TRUE(session->host.Connected());
    EXPECT_EQ(session->host.Open(), 0u);
    return session;
}

} // namespace VelaTest
