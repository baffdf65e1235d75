// Transfers received by the virtual instrument at any step of an update: the port's frame check
// and dispatch, and the message readers and handlers of its control, image-transfer and display
// servers, the flash writes and the boot check of what it received. Input: records (see
// PlayRecords).
#include "fuzz/support/FuzzWorld.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz::StartToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::PlayRecords(data, size, Fuzz::EEnd::Device);
    return 0;
}
