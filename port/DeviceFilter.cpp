/*
 * Builds a device filter from one product id or a list of them, refusing an empty list.
 */
#include "port/DeviceFilter.h"

#include <stdexcept>
#include <utility>

CDeviceFilter::CDeviceFilter(int32_t productId, int32_t programKind)
    : m_productIds{productId}, m_programKind(programKind) {}

CDeviceFilter::CDeviceFilter(std::vector<int32_t> productIds, int32_t programKind)
    : m_productIds(std::move(productIds)), m_programKind(programKind) {
    // Tests the member, as the parameter has been moved from.
    if (m_productIds.empty()) {
        throw std::invalid_argument("A device filter needs at least one product id.");
    }
}
