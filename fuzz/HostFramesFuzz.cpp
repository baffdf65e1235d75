// Transfers received by the tool at any step of an update: the port's frame check and dispatch,
// and the message readers and handlers of the update engine, the transfer client and the display
// client, each registered while the update has it. Input: records (see PlayRecords).
#include "fuzz/support/FuzzWorld.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz::StartToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::PlayRecords(data, size, Fuzz::EEnd::Host);
    return 0;
}
