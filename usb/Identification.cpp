#include "usb/Identification.h"

#include "usb/Driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace Holm::USB {

namespace {

// One driver variant: what a device listed under its class is, unless the device says more.
struct SClassRow {
    const GUID* interfaceClass;
    const char* productName;
    const char* interfaceName;
    int32_t productId;
    bool hasInterruptPipe;
};

constexpr int32_t kNoProductId = 0xFFFF;

// The whole query list gets this long: a healthy device answers it in milliseconds, and the GUI
// thread, which waits for it, is held no longer.
constexpr auto kBudget = std::chrono::milliseconds(1000);

using Clock = std::chrono::steady_clock;

// Tested in this order.
const SClassRow kClassRows[] = {
    {&VirtualBus::kClassGenericTrace, "Morvik Generic Trace USB Driver", "Trace", kNoProductId,
     true},
    {&VirtualBus::kClassGeneric, "Morvik Generic USB Driver", "Control",
     VirtualBus::kProductGeneric, true},
    {&VirtualBus::kClassLattice, "Vela Lattice", "Control", VirtualBus::kProductLattice, true},
    {&VirtualBus::kClassLumen, "Vela Lumen", "Control", VirtualBus::kProductLumen, false},
};

// A driver whose name begins so answers no descriptor, string or vendor query.
constexpr char kNoQueriesDriverPrefix[] = "MORVIUSB";
constexpr const char* kDefaultManufacturer = "Morvik Studio";
constexpr uint16_t kUnknownValue = 0xFFFF;
constexpr int32_t kUnknownProgramKind = -1;

// Vendor requests.
constexpr uint8_t kRequestValue0 = 0;
constexpr uint8_t kRequestValue1 = 1;
constexpr uint8_t kRequestImageKind = 2;
constexpr uint8_t kRequestBuildKind = 3;
constexpr uint8_t kRequestVersion = 4;
constexpr uint8_t kRequestBuild = 5;
constexpr uint8_t kRequestText = 6;
constexpr uint8_t kRequestMaxMessageSize = 8;
constexpr uint8_t kRequestProgramKind = 9;

const SClassRow* FindRow(const GUID& interfaceClass) {
    for (const SClassRow& row : kClassRows) {
        if (*row.interfaceClass == interfaceClass) {
            return &row;
        }
    }
    return nullptr;
}

bool IsNoInterruptProduct(int32_t productId) {
    for (const uint16_t id : VirtualBus::kNoInterruptProducts) {
        if (id == productId) {
            return true;
        }
    }
    return false;
}

// The record a successful identification starts from.
CUSBDeviceInfo Defaults(uint8_t slotIndex, const SClassRow& row) {
    CUSBDeviceInfo info(slotIndex);
    info.SetManufacturer(kDefaultManufacturer);
    info.SetVendorId(VirtualBus::kVendorId);
    info.SetProductName(row.productName);
    info.SetInterfaceName(row.interfaceName);
    info.SetProductId(row.productId);
    info.SetHasInterruptPipe(row.hasInterruptPipe);
    info.SetDeviceString(kUnknownText);
    info.SetRequest6Text(kUnknownText);
    info.SetInterfaceNumber(kUnknownValue);
    info.SetRequest0Value(kUnknownValue);
    info.SetRequest1Value(kUnknownValue);
    info.SetImageKind(kUnknownValue);
    info.SetBuildKind(kUnknownValue);
    info.SetVersion(kUnknownValue);
    info.SetBuild(kUnknownValue);
    info.SetProgramKind(kUnknownProgramKind);
    info.SetMaxMessageSize(0);
    return info;
}

// True when the driver answers descriptor, string and vendor queries.
bool AnswersDeviceQueries(HANDLE handle) {
    char name[kDriverTextRoom];
    DWORD length = 0;
    if (!DeviceControl(handle, IOCTL_USB_GET_DRIVER_NAME, nullptr, 0, name, sizeof name, &length)) {
        return false;
    }
    const DWORD prefix = sizeof kNoQueriesDriverPrefix - 1;
    return length < prefix || std::memcmp(name, kNoQueriesDriverPrefix, prefix) != 0;
}

// A little-endian vendor value of exactly its size; false leaves value alone.
template <class TValue>
bool ReadVendorValue(HANDLE handle, const SSetupPacket& setup, TValue* value) {
    uint8_t bytes[sizeof(TValue)] = {};
    if (!ControlTransfer(handle, setup, bytes)) {
        return false;
    }
    TValue read = 0;
    for (size_t i = 0; i < sizeof(TValue); ++i) {
        read = static_cast<TValue>(read | static_cast<TValue>(bytes[i]) << (8 * i));
    }
    *value = read;
    return true;
}

// The device being asked, and when asking stops: past the budget every query is left at its
// default without a call.
struct SQuery {
    HANDLE handle;
    Clock::time_point deadline;
    bool Expired() const { return Clock::now() >= deadline; }
};

template <class TValue, class TSetter>
void QueryVendorValue(const SQuery& query, const SSetupPacket& setup, CUSBDeviceInfo& info,
                      TSetter setter) {
    TValue value = 0;
    if (!query.Expired() && ReadVendorValue(query.handle, setup, &value)) {
        (info.*setter)(value);
    }
}

template <class TSetter>
void QueryString(const SQuery& query, DWORD indexControl, CUSBDeviceInfo& info, TSetter setter) {
    wxString text;
    if (!query.Expired() && ReadDeviceString(query.handle, indexControl, &text)) {
        (info.*setter)(text);
    }
}

// The interface's program kind and text, asked only of an interface whose number is known.
void QueryInterface(const SQuery& query, CUSBDeviceInfo& info) {
    const HANDLE handle = query.handle;
    uint8_t number[sizeof(uint16_t)] = {};
    DWORD returned = 0;
    if (query.Expired() ||
        !DeviceControl(handle, IOCTL_USB_GET_INTERFACE_NUMBER, nullptr, 0, number, sizeof number,
                       &returned) ||
        returned != sizeof number) {
        return;
    }
    const uint16_t interfaceNumber = static_cast<uint16_t>(number[0] | number[1] << 8);
    info.SetInterfaceNumber(interfaceNumber);
    uint16_t kind = 0;
    if (!query.Expired() &&
        ReadVendorValue(handle, InterfaceVendorRequest(kRequestProgramKind, interfaceNumber, 2),
                        &kind)) {
        info.SetProgramKind(kind);
    }
    uint8_t text[kDriverTextRoom] = {};
    if (!query.Expired() &&
        ControlTransferInto(handle,
                            InterfaceVendorRequest(kRequestText, interfaceNumber, kDriverTextRoom),
                            text, kDriverTextRoom, &returned)) {
        const char* chars = reinterpret_cast<const char*>(text);
        info.SetRequest6Text(wxString::From8BitData(chars, strnlen(chars, returned)));
    }
}

// The queries in their order; each failing one leaves its default.
void QueryDevice(const SQuery& query, CUSBDeviceInfo& info) {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    if (!query.Expired() && GetDeviceDescriptor(query.handle, &vendorId, &productId)) {
        info.SetVendorId(vendorId);
        info.SetProductId(productId);
    }
    QueryString(query, IOCTL_USB_GET_MANUFACTURER_INDEX, info, &CUSBDeviceInfo::SetManufacturer);
    QueryString(query, IOCTL_USB_GET_PRODUCT_INDEX, info, &CUSBDeviceInfo::SetProductName);
    QueryString(query, IOCTL_USB_GET_INTERFACE_STRING_INDEX, info,
                &CUSBDeviceInfo::SetInterfaceName);
    QueryInterface(query, info);
    QueryVendorValue<uint32_t>(query, DeviceVendorRequest(kRequestMaxMessageSize, 4), info,
                               &CUSBDeviceInfo::SetMaxMessageSize);
    QueryVendorValue<uint16_t>(query, DeviceVendorRequest(kRequestVersion, 2), info,
                               &CUSBDeviceInfo::SetVersion);
    QueryVendorValue<uint16_t>(query, DeviceVendorRequest(kRequestBuild, 2), info,
                               &CUSBDeviceInfo::SetBuild);
    QueryString(query, IOCTL_USB_GET_DEVICE_STRING_INDEX, info, &CUSBDeviceInfo::SetDeviceString);
    QueryVendorValue<uint16_t>(query, DeviceVendorRequest(kRequestImageKind, 2), info,
                               &CUSBDeviceInfo::SetImageKind);
    QueryVendorValue<uint16_t>(query, DeviceVendorRequest(kRequestBuildKind, 2), info,
                               &CUSBDeviceInfo::SetBuildKind);
    QueryVendorValue<uint16_t>(query, DeviceVendorRequest(kRequestValue1, 2), info,
                               &CUSBDeviceInfo::SetRequest1Value);
    QueryVendorValue<uint16_t>(query, DeviceVendorRequest(kRequestValue0, 2), info,
                               &CUSBDeviceInfo::SetRequest0Value);
}

// One identification: made on a thread of its own, which the GUI thread waits for until the
// deadline at most. A thread left behind finishes the call it is in and asks nothing more.
struct SIdentification {
    SIdentification(const std::string& devicePath, const SClassRow& classRow,
                    const CUSBDeviceInfo& record)
        : path(devicePath), row(classRow), info(record) {}

    const std::string path;
    const SClassRow& row;
    const Clock::time_point deadline = Clock::now() + kBudget;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool inTime = false; // done before the deadline, every query asked
    DWORD openError = ERROR_SUCCESS;
    CUSBDeviceInfo info;
};

// On the identification thread.
void Identify(SIdentification& job) {
    const HANDLE handle =
        CreateFileA(job.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD openError = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    CUSBDeviceInfo identified(job.info.GetSlotIndex());
    if (handle != INVALID_HANDLE_VALUE) {
        identified = Defaults(job.info.GetSlotIndex(), job.row);
        const SQuery query{handle, job.deadline};
        const bool noDeviceQueries = !AnswersDeviceQueries(handle);
        if (!noDeviceQueries) {
            QueryDevice(query, identified);
        }
        if (IsNoInterruptProduct(identified.GetProductId())) {
            identified.SetHasInterruptPipe(false);
        }
        identified.SetNoDeviceQueries(noDeviceQueries);
        identified.SetInUse(job.info.GetInUse());
        CloseHandle(handle);
    }
    const std::lock_guard<std::mutex> lock(job.lock);
    job.openError = openError;
    job.info = identified;
    job.inTime = Clock::now() < job.deadline;
    job.done = true;
    job.finished.notify_all();
}

} // namespace

bool IsIdentified(const CUSBDeviceInfo& info) {
    return info.GetProductId() != CUSBDeviceInfo(info.GetSlotIndex()).GetProductId();
}

bool MayPassFilter(const GUID& interfaceClass, const CDeviceFilter& filter) {
    const SClassRow* row = FindRow(interfaceClass);
    if (row == nullptr) {
        return false;
    }
    if (*row->interfaceClass == VirtualBus::kClassGeneric) {
        return true;
    }
    const std::vector<int32_t>& products = filter.GetProductIds();
    return std::find_if(products.begin(), products.end(), [row](int32_t product) {
               return product == CDeviceFilter::kAnyDevice || product == row->productId;
           }) != products.end();
}

const GUID* const kInterfaceClasses[kInterfaceClassCount] = {
    &VirtualBus::kClassGeneric, &VirtualBus::kClassGenericTrace, &VirtualBus::kClassLattice,
    &VirtualBus::kClassLumen};

EIdentification QueryDeviceCapabilities(const std::string& path, const GUID& interfaceClass,
                                        CUSBDeviceInfo* info, IFactoryCallback* callback) {
    const SClassRow* row = FindRow(interfaceClass);
    if (row == nullptr) {
        callback->OnError({USB_UNDEFINED_PRODUCT, 0});
        return NOT_IDENTIFIED;
    }
    auto job = std::make_shared<SIdentification>(path, *row, *info);
    std::thread([job] { Identify(*job); }).detach();
    std::unique_lock<std::mutex> lock(job->lock);
    if (!job->finished.wait_until(lock, job->deadline, [&job] { return job->done; }) ||
        !job->inTime) {
        // The device answers too slowly to be used; it is asked again when it comes back.
        return NOT_IDENTIFIED;
    }
    if (job->openError != ERROR_SUCCESS) {
        // A user without access to the device would otherwise see nothing at all.
        if (job->openError == ERROR_VELA_USB_NOT_PERMITTED) {
            callback->OnDeviceError(info->GetSlotIndex(), {USB_OPEN_FAILED, job->openError});
        }
        return job->openError == ERROR_ACCESS_DENIED ? IDENTIFY_IN_USE : NOT_IDENTIFIED;
    }
    *info = job->info;
    return IDENTIFIED;
}

} // namespace Holm::USB
