// The page's files, built into ddhost (web/Embed.cmake writes their bytes into a generated source).
#pragma once

#include <string_view>

namespace kvx::web {

struct Asset {
    std::string_view path;  // "/index.html", "/vendor/uPlot.iife.min.js"
    std::string_view type;  // the Content-Type
    std::string_view body;
};

// The file served at `path`, or nullptr.
const Asset* FindAsset(std::string_view path);

}  // namespace kvx::web
