// Tests of vela-instrument: a process on a private bus, and the tool's protocols over a
// connection to it.
#pragma once

#include "tests/instrument/ToolSide.h"
#include "tests/instrument/bus/BusHost.h"
#include "tests/instrument/bus/InstrumentProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace VelaTest {

// One open connection with the tool's control and image-transfer ends on it.
struct SToolSession {
    explicit SToolSession(const std::string& path) : host(path) {}

    CBusHost host;
    CBusPort port{host};
    CToolControl control{port};
    CToolTransfer transfer{port};
};

class BusInstrumentTest : public testing::Test {
protected:
    // A connection opened for reading and writing; fails the test when the open is refused.
    std::unique_ptr<SToolSession> OpenSession();
    CInstrumentProcess process;
};

} // namespace VelaTest
