/*
 * Tests a device record against a filter's product ids and program kind, both of which must accept
 * it.
 */
#include "port/USBDeviceInfo.h"

#include <algorithm>

bool CUSBDeviceInfo::Matches(const CDeviceFilter& filter) const {
    const std::vector<int32_t>& ids = filter.GetProductIds();
    // An empty id list matches no device.
    const bool product = std::any_of(ids.begin(), ids.end(), [this](int32_t id) {
        return id == CDeviceFilter::kAnyDevice || id == m_productId;
    });
    const int32_t kind = filter.GetProgramKind();
    return product && (kind == CDeviceFilter::kAnyDevice || kind == m_programKind);
}
