// The container tool's one failure: bad input, told in a sentence for the person running the tool.
#pragma once

#include <stdexcept>

namespace CabTool {

class XCabError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace CabTool
