// The string-descriptor conversion of the USB transport on any bytes that came back from a
// device: the text it keeps is never longer than the units received and holds no zero.
#include "usb/Driver.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the input's bytes, so that a read past them is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::string text = Holm::USB::StringDescriptorText(bytes.data(), bytes.size());
    if (2 * text.size() > (size < 2 ? 0 : size - 1) || text.find('\0') != std::string::npos) {
        std::abort();
    }
    return 0;
}
