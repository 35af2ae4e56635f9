// The component's resources: the two icons, the string table and the version block.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/Com.h"

namespace kvx::res {

// Who the component is: the version block and the identity answers both give these.
inline constexpr std::string_view kCompanyName = "Vantrel";
inline constexpr std::string_view kProductName = "Corvex / 80 / V1.05.0x";
inline constexpr std::string_view kInternalName = "KVXFLOWDEV_00401";
inline constexpr std::string_view kServerName = "KVXFLOWDEV_00401.dll";
inline constexpr std::string_view kProductVersion = "1.4.188.39";

inline constexpr int kManufacturerIcon = 100;
inline constexpr int kDeviceIcon = 101;
inline constexpr int kCompanyString = 1000;

// A picture object made from an icon resource; a HostError for an unknown resource.
Ref<Picture> LoadIconResource(int id);
// A string-table entry; a HostError for an unknown entry.
std::string_view LoadStringResource(int id);

struct VersionField {
    std::string_view key;
    std::string_view value;
};

struct VersionBlock {
    uint16_t fileVersion[4];
    uint16_t productVersion[4];
    uint16_t language;
    uint16_t codePage;
    VersionField strings[8];
};

inline constexpr VersionBlock kVersion{
    {1, 4, 188, 39},
    {1, 4, 0, 188},
    0x0409,
    1200,
    {
        {"CompanyName", kCompanyName},
        {"FileVersion", "1.04.0188"},
        {"InternalName", kInternalName},
        {"OriginalFilename", kServerName},
        {"ProductName", kProductName},
        {"ProductVersion", kProductVersion},
        {"OLESelfRegister", ""},
        {"", ""},
    },
};

}  // namespace kvx::res
