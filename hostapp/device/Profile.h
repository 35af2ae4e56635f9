// The device profile: what a simulated device needs to know of the described device, written
// from the component under one configuration (docs/device-profile.md describes the file).
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "hostapp/Errors.h"
#include "hostapp/Requests.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"

namespace kvx::hostapp {

// Format name and version written into every profile.
inline constexpr const char* kProfileFormat = "kvx-device-profile";
inline constexpr int kProfileVersion = 1;

// The profile as a document: the live commands read their command layouts from it.
nlohmann::ordered_json ProfileJson(Session& session, const Config& config);
// The profile of a fresh session (InitAll done) under `config`, as JSON text.
std::string MakeProfile(Session& session, const Config& config);

// Writes the device profile of the request's session to its file.
void WriteProfile(const ProfileRequest& request);

}  // namespace kvx::hostapp
