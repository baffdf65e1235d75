#include "port/DeviceFilter.h"

#include <utility>

CDeviceFilter::CDeviceFilter(int32_t productId, int32_t programKind)
    : m_productIds{productId}, m_programKind(programKind) {}

CDeviceFilter::CDeviceFilter(std::vector<int32_t> productIds, int32_t programKind)
    : m_productIds(std::move(productIds)), m_programKind(programKind) {}
