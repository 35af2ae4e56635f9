// Identity answers of the component.
#include <dlfcn.h>

#include <filesystem>

#include "frame/Component.h"
#include "resources/Resources.h"

namespace kvx::frame {

int32_t KernelInformation::QueryInterface(const Guid& iid, void** out) {
    if (out == nullptr) return kErrPointer;
    if (iid == kIID_IUnknown || iid == kIID_IKernelInformation) {
        *out = static_cast<IKernelInformation*>(this);
        AddRef();
        return kOk;
    }
    *out = nullptr;
    return kErrNoInterface;
}

Ref<Picture> KernelInformation::ManufacturerIcon() { return res::LoadIconResource(res::kManufacturerIcon); }
std::string KernelInformation::ManufacturerName() { return std::string(res::kCompanyName); }
Ref<Picture> KernelInformation::DeviceIcon() { return res::LoadIconResource(res::kDeviceIcon); }
std::string KernelInformation::DeviceName() { return std::string(res::kProductName); }
std::string KernelInformation::DeviceDescription() { return "Flow (Coriolis - Mass)"; }
std::string KernelInformation::ExternalHelpFile() { return ""; }

// The menus behind the host's standard menu entries 1 to 12. Entry 6 names a menu that the
// description does not create; the host expects the name all the same.
std::string KernelInformation::StdMenuEntry(int32_t menuId) {
    switch (menuId) {
    case 1: return "UPLOAD_MENU_DTM";
    case 2: return "menu_Print_Offline";
    case 3: return "menu_Print_Online";
    case 4: return "menuObserveTrend";
    case 5: return "menuObserveTrend";
    case 6: return "__KVX__status_display";
    case 11: return "menu_Simulation";
    case 12: return "__KVX__connection_menu";
    default: return "";
    }
}

std::string KernelInformation::ExtMenuEntry(int32_t) { return ""; }
void KernelInformation::GetExtMenuDescription(int32_t, int32_t&, std::string&, std::string&) {}

// The folder of the file the component was loaded from, asked afresh on every call.
std::string KernelInformation::ServerPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LiveObjects), &info) == 0 || info.dli_fname == nullptr)
        throw HostError(kErrFail, "KernelInformation", "the component's file is unknown");
    std::error_code ec;
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) file = std::filesystem::absolute(info.dli_fname);
    return file.parent_path().string();
}

std::string KernelInformation::ServerName() { return std::string(res::kServerName); }
// The host has always received the version with a leading blank; it stays.
std::string KernelInformation::GetLocalVersion() { return " " + std::string(res::kProductVersion); }

}  // namespace kvx::frame
