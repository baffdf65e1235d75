#pragma once

#include <cstdint>
#include <vector>

// Which devices a stream or a port accepts: a product id list and a program kind, where
// kAnyDevice accepts any product or any kind. A filter holds at least one product id.
class CDeviceFilter {
public:
    static constexpr int32_t kAnyDevice = -2;

    CDeviceFilter(int32_t productId, int32_t programKind);
    // Throws std::invalid_argument for an empty list, which would accept no device at all.
    CDeviceFilter(std::vector<int32_t> productIds, int32_t programKind);

    const std::vector<int32_t>& GetProductIds() const { return m_productIds; }
    int32_t GetProgramKind() const { return m_programKind; }

private:
    std::vector<int32_t> m_productIds;
    int32_t m_programKind;
};
