// The device-setup listing: SetupDiGetClassDevsA, SetupDiEnumDeviceInterfaces,
// SetupDiGetDeviceInterfaceDetailA, SetupDiDestroyDeviceInfoList. A set is a snapshot of the
// driver backend's listing of one class; an interface record names its member by number.
#include "platform/DriverBackend.h"
#include "platform/HandleTable.h"

#include <cstddef>
#include <cstring>

namespace Platform {

namespace {

constexpr DWORD kSpintActive = 0x1;
constexpr std::size_t kDetailFixedSize = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// Both members are const and set once, so calls on several threads can read one set without a
// lock.
class CDeviceInfoSet : public CObject {
public:
    CDeviceInfoSet(const GUID& listed, std::vector<std::string> found)
        : interfaceClass(listed), paths(std::move(found)) {}
    EObjectKind Kind() const override { return EObjectKind::DeviceInfoSet; }

    const GUID interfaceClass;
    const std::vector<std::string> paths;
};

// The member an interface record names (its Reserved field holds the member number + 1).
const std::string* Member(const CDeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA& data) {
    // Zero must be refused before the subtraction below, which would wrap. With three paths, 1 to
    // 3 are valid and 3 names paths[2].
    if (data.Reserved == 0 || data.Reserved > set.paths.size()) {
        return nullptr;
    }
    return &set.paths[data.Reserved - 1];
}

} // namespace

} // namespace Platform

using namespace Platform;

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags) {
    // Filtering by enumerator or parent window is not offered, so asking for it fails instead of
    // being ignored.
    if (classGuid == nullptr || enumerator != nullptr || parent != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    if (flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        return Fail(ERROR_INVALID_FLAGS, INVALID_HANDLE_VALUE);
    }
    std::vector<std::string> paths;
    // An empty listing is no error: the caller gets a set whose first enumeration ends with
    // ERROR_NO_MORE_ITEMS.
    const DWORD listed = DriverBackend().List(*classGuid, paths);
    if (listed != ERROR_SUCCESS) {
        return Fail(listed, INVALID_HANDLE_VALUE);
    }
    const HANDLE set = AddHandle(std::make_shared<CDeviceInfoSet>(*classGuid, std::move(paths)));
    // AddHandle returns null when the table is full, but this call's failure value is
    // INVALID_HANDLE_VALUE, so null must not reach the caller.
    return set != nullptr ? set : INVALID_HANDLE_VALUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfo,
                                 const GUID* classGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA data) {
    // The shared pointer keeps the set alive until this call returns, even if another thread
    // closes the handle meanwhile.
    const auto set = Find<CDeviceInfoSet>(handle, EObjectKind::DeviceInfoSet);
    if (!set) {
        return FALSE;
    }
    if (deviceInfo != nullptr || classGuid == nullptr || data == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    // Callers count up from 0 until this error. With three paths, 0 to 2 succeed and 3 ends the
    // loop; a class other than the set's looks like an empty list.
    if (*classGuid != set->interfaceClass || memberIndex >= set->paths.size()) {
        return Fail(ERROR_NO_MORE_ITEMS, FALSE);
    }
    data->InterfaceClassGuid = set->interfaceClass;
    data->Flags = kSpintActive;
    data->Reserved = ULONG_PTR{memberIndex} + 1;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo) {
    const auto set = Find<CDeviceInfoSet>(handle, EObjectKind::DeviceInfoSet);
    if (!set) {
        return FALSE;
    }
    if (data == nullptr || deviceInfo != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    const std::string* path = Member(*set, *data);
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The size in bytes with the terminator: a path of 20 characters needs kDetailFixedSize + 21.
    const DWORD needed = static_cast<DWORD>(kDetailFixedSize + path->size() + 1);
    // Reported before the buffer is checked, so a first call with a null detail and size 0 learns
    // the size to allocate for the second.
    if (requiredSize != nullptr) {
        *requiredSize = needed;
    }
    if (detail == nullptr) {
        return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER, FALSE);
    }
    // cbSize holds the size of the declared structure, not of the whole allocation. detailSize is
    // tested first so that cbSize is not read from a buffer too short for it.
    if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
        detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    if (detailSize < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    std::memcpy(detail->DevicePath, path->c_str(), path->size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    // CloseHandle accepts other kinds of object too, so the kind is checked here first; an event
    // handle, say, is refused and stays open.
    if (!Find<CDeviceInfoSet>(handle, EObjectKind::DeviceInfoSet)) {
        return FALSE;
    }
    return CloseHandle(handle);
}
